#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer with float-cast-overflow) and runs each for the
# given seconds from its seeds: the files of tests/fuzz/seeds/<target>, the
# tests' own input files and, when QOR_S19_CORPUS names a folder, the s19
# corpus (read in place, never copied into the repository).
# Usage: tools/fuzz.sh [--runs N] [--workers W] [seconds per target] [target ...]
#   --runs N     run each target until N executions in all (the seconds, 0 for
#                none, still bound the run; default without --runs: 60 s)
#   --workers W  W fuzzer processes per target at once, sharing one corpus
#                (default 1); each makes its share of the executions
# QOR_FUZZ_TIMEOUT: seconds after which an input counts as a hang (default 25)
# Prints executions, time and findings per target; exit 1 when any target
# found something (its input is kept in build-fuzz/findings/<target>/).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

runs=-1
workers=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=${2:?--runs needs a number}; shift 2 ;;
    --workers) workers=${2:?--workers needs a number}; shift 2 ;;
    *) break ;;
  esac
done
case "$runs$workers" in *[!0-9-]*) echo "--runs and --workers take numbers" >&2; exit 2 ;; esac
[ "$workers" -ge 1 ] || workers=1
if [ "$runs" -ge 0 ]; then seconds=0; else seconds=60; fi
case "${1:-}" in ''|*[!0-9]*) ;; *) seconds=$1; shift ;; esac
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(s19_readers s0_sections script_reader cmdline bootloader_answers)

. tools/lib/debian-packages.sh
install_missing_debian_packages clang libclang-rt-14-dev cmake ninja-build || exit 2

build=${QOR_FUZZ_BUILD_DIR:-build-fuzz}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
jobs=${QOR_FUZZ_JOBS:-4}
# Seconds after which one input counts as a hang. libFuzzer measures it on
# the wall clock, so a run that shares the machine with measurements and is
# paused now and then (SIGSTOP) needs more than the default.
unit_timeout=${QOR_FUZZ_TIMEOUT:-25}
case "$unit_timeout" in ''|*[!0-9]*) echo "QOR_FUZZ_TIMEOUT takes seconds" >&2; exit 2 ;; esac
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQOR_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 2
cmake --build "$build" -j "$jobs" || exit 2

corpus=${QOR_S19_CORPUS:-$root/../shared/s19-corpus}
# Where each target finds its seeds besides its own folder.
seed_dirs() {
  local t=$1
  echo "$root/tests/fuzz/seeds/$t"
  case "$t" in
    s19_readers|s0_sections)
      [ -d "$corpus" ] && echo "$corpus" ;;
  esac
}

# The targets write their scratch files; memory is faster than a disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

status=0
for t in "${targets[@]}"; do
  bin="$build/bin/fuzz_$t"
  work="$build/work/$t"
  findings="$build/findings/$t"
  rm -rf "$work"
  mkdir -p "$work" "$findings"
  dirs=()
  while read -r d; do [ -n "$d" ] && [ -d "$d" ] && dirs+=("$d"); done < <(seed_dirs "$t")
  log="$build/fuzz_$t.log"
  # Each worker's share of the executions.
  share=-1
  [ "$runs" -ge 0 ] && share=$(( (runs + workers - 1) / workers ))
  start=$(date +%s)
  # Inputs kept by earlier runs stay for reproduction; only this run's count.
  stamp="$build/work/$t.start"
  touch "$stamp"
  pids=()
  logs=()
  for ((w = 0; w < workers; w++)); do
    wlog=$log
    [ "$workers" -gt 1 ] && wlog="$build/fuzz_$t.$w.log"
    logs+=("$wlog")
    # The first folder takes what the run finds; the seed folders are read
    # only. Workers share it and take up each other's finds.
    "$bin" -max_total_time="$seconds" -runs="$share" -timeout="$unit_timeout" -report_slow_units="$unit_timeout" -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$work" "${dirs[@]}" >"$wlog" 2>&1 &
    pids+=($!)
  done
  rc=0
  for p in "${pids[@]}"; do wait "$p" || rc=$?; done
  elapsed=$(( $(date +%s) - start ))
  execs=0
  for l in "${logs[@]}"; do
    n=$(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$l" | grep -o '[0-9]*$' | tail -1)
    execs=$((execs + ${n:-0}))
  done
  found=$(find "$findings" -type f -newer "$stamp" | wc -l)
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    echo "$t: $execs executions, FINDING (exit $rc), see ${logs[*]} and $findings"
    grep -a -h -m3 -E 'ORACLE FAILED|ERROR: |runtime error' "${logs[@]}" | sed 's/^/  /'
    status=1
  else
    echo "$t: $execs executions in $elapsed s ($workers worker(s)), 0 findings"
  fi
done
exit $status
