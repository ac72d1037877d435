#!/usr/bin/env bash
# Installs what is missing, checks that the includes point down the layers
# without circles (tools/check-layers.sh), configures, builds and runs every
# test through ctest: in the normal build; the command blocks of README.md
# and docs/ as a reader pastes them (tools/check-doc-commands.sh); the
# SocketCAN end-to-end tests in a
# user-mode Linux kernel with vcan0 (tools/kernel-can.sh); under
# AddressSanitizer and UndefinedBehaviorSanitizer; the Windows stage: the
# mingw-w64 cross builds (tools/build-windows.sh), the Windows unit suites
# under wine, qorflash.exe end to end under wine against a native qorsim, and
# against qorsim.exe under wine; every fuzz target for a short run
# (QOR_FUZZ_SECONDS, 20 s each) when clang's fuzzer runtime is installed.
# With lintian installed, the Debian packages are made (tools/package.sh
# --no-windows) and must pass it without an error or a warning.
#
# The stages run side by side where they cannot disturb each other: once
# the normal build is done, its tests and the kernel stage run while the
# other trees are compiled, one compile after the other, and each tree's
# tests start as soon as it is built. Every test has its own temporary
# folder and port, and the Windows stage its own wine prefix and server.
# Each stage writes build-logs/<stage>.log, printed when the stage ends; the
# end is a table of the stages with their times.
#
# --under-load runs all of it beside 2 x nproc busy processes, ended on every
# way out: the tests must judge behaviour, not the machine's speed.
# Usage: tools/test.sh [--no-kernel] [--no-sanitize] [--no-windows] [--no-fuzz] [--under-load]
set -euo pipefail
cd "$(dirname "$0")/.."

kernel=1
sanitize=1
windows=1
fuzz=1
under_load=0
for arg in "$@"; do
  case "$arg" in
    --no-kernel) kernel=0 ;;
    --no-sanitize) sanitize=0 ;;
    --no-windows) windows=0 ;;
    --no-fuzz) fuzz=0 ;;
    --under-load) under_load=1 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
logs=build-logs
rm -rf "$logs"
mkdir -p "$logs"

# --- what ends with the command ------------------------------------------------
declare -a names=() busy=()
declare -A deps=() state=() took=() began=() stage_of_pid=() pid_of_stage=()
started_at=$(date +%s)

# kill_tree PID: the process and everything it started, children first.
kill_tree() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do kill_tree "$child"; done
  kill -TERM "$1" 2>/dev/null || true
}

summary() {
  local n
  [ ${#names[@]} -gt 0 ] || return 0
  echo
  echo "== stage times (wall clock; stages overlap)"
  for n in "${names[@]}"; do
    case "${state[$n]}" in
      passed|failed|skipped) printf '  %-12s %5s s  %s\n' "$n" "${took[$n]}" "${state[$n]}" ;;
      running) printf '  %-12s %5s s  %s\n' "$n" "$(( $(date +%s) - ${began[$n]} ))" "ended unfinished" ;;
      *) printf '  %-12s %7s  %s\n' "$n" "-" "not run" ;;
    esac
  done
  printf '  %-12s %5s s\n' "total" "$(( $(date +%s) - started_at ))"
}

on_exit() {
  local status=$? n p
  trap - EXIT INT TERM
  for n in "${names[@]}"; do
    [ "${state[$n]:-}" = running ] && kill_tree "${pid_of_stage[$n]}"
  done
  for p in "${busy[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  summary
  exit "$status"
}
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ "$under_load" = 1 ]; then
  for ((i = 0; i < 2 * $(nproc); i++)); do
    ( while :; do :; done ) &
    busy+=($!)
  done
  echo "== under load: ${#busy[@]} busy processes beside the tests"
fi

# --- packages ------------------------------------------------------------------
# Debian packages the build and the tests need, all installed here, so that
# no stage runs apt-get beside another.
packages=(cmake g++ ninja-build libgtest-dev libgmock-dev srecord python3 python3-can python3-jsonschema clang
          libclang-rt-14-dev)
[ "$kernel" = 1 ] && packages+=(user-mode-linux kmod can-utils iproute2)
command -v lintian >/dev/null && packages+=(dpkg-dev zip unzip)
# The Windows stage: cross compilers, GoogleTest's sources (in libgtest-dev)
# and wine64 (no 32-bit wine: 32-bit programs cannot run on these machines);
# strace shows how qorsim.exe writes its lines.
[ "$windows" = 1 ] && packages+=(mingw-w64 wine64 strace)
# python3-can serves one interoperability test, python3-jsonschema the run
# report's schema checks (which skip without it), clang the fuzz stage and the
# user-mode kernel the kernel stage only; the build must not fail where they
# cannot be had.
. tools/lib/debian-packages.sh
install_start=$(date +%s)
install_missing_debian_packages --optional "python3-can python3-jsonschema clang libclang-rt-14-dev user-mode-linux kmod can-utils" \
  "${packages[@]}"
echo "== packages installed in $(( $(date +%s) - install_start )) s"

# --- the stages ----------------------------------------------------------------
configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DQOR_WERROR=ON "$@" >/dev/null
}

stage_layers() { tools/check-layers.sh; }

stage_build() {
  configure build
  cmake --build build -j "$jobs"
}

stage_tests() { (cd build && ctest --output-on-failure -j "$jobs"); }

stage_docs() { tools/check-doc-commands.sh build; }

stage_kernel() {
  # 77: the user-mode kernel cannot start here; kernel-can.sh said why.
  BUILD_DIR=build tools/kernel-can.sh
}

stage_asan_build() {
  configure build-asan -DQOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  cmake --build build-asan -j "$jobs"
}

stage_asan_tests() { (cd build-asan && ctest --output-on-failure -j "$jobs"); }

stage_win_build() { JOBS=$jobs tools/build-windows.sh -DQOR_WERROR=ON; }

stage_windows() {
  # One private prefix and one persistent wine server for the whole stage:
  # each program then starts in a fraction of a second.
  WINEPREFIX=$(mktemp -d)
  export WINEPREFIX WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64
  unset DISPLAY
  stop_wine() {
    /usr/lib/wine/wineserver64 -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  }
  trap stop_wine EXIT
  # The server first (a second "-p" fails once wineboot has started one),
  # then the prefix; wineboot also starts wine's services, so that no test
  # program starts them later with its output pipes still open.
  /usr/lib/wine/wineserver64 -p
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  (cd build-win && ctest --output-on-failure -j "$jobs")
  # The end-to-end tests live in the Linux suite and run the Windows build;
  # they run after that suite, which shares the folder of ctest's records.
  (cd build && QOR_WINDOWS_BUILD="$PWD/../build-win" ctest --output-on-failure -j "$jobs" -R '^Wine(EndToEnd|Families|Qorsim)\.')
  # Only system DLLs imported: nothing else has to be shipped beside the
  # program, its Vector wrapper and the simulated bus.
  for exe in build-win/bin/qorflash.exe build-win32/bin/qorflash.exe \
             build-win/bin/qorvxl.dll build-win32/bin/qorvxl.dll \
             build-win/bin/qorsim.exe build-win32/bin/qorsim.exe; do
    if x86_64-w64-mingw32-objdump -p "$exe" | grep -i "DLL Name" |
        grep -viE "(kernel32|user32|advapi32|shell32|winmm|msvcrt|ws2_32)\.dll"; then
      echo "$exe imports a DLL that is not a system DLL" >&2
      exit 1
    fi
  done
  # The resources: every binary a version resource (type 16) with the
  # build's version, maker and copyright; the program the manifest that
  # makes long paths work, with the same version.
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win/CMakeCache.txt)
  company=$(sed -n 's/^set(QOR_COMPANY "\(.*\)")$/\1/p' CMakeLists.txt)
  copyright=$(sed -n 's/^set(QOR_COPYRIGHT "\(.*\)")$/\1/p' CMakeLists.txt)
  for bin in build-win/bin/qorflash.exe build-win32/bin/qorflash.exe \
             build-win/bin/qorvxl.dll build-win32/bin/qorvxl.dll \
             build-win/bin/qorsim.exe build-win32/bin/qorsim.exe; do
    if ! x86_64-w64-mingw32-objdump -p "$bin" |
        sed -n '/The .rsrc Resource Directory section/,$p' | grep -q "^ *[0-9a-f]* *Entry: ID: 0x000010,"; then
      echo "$bin has no version resource" >&2
      exit 1
    fi
    x86_64-w64-mingw32-objcopy -O binary --only-section=.rsrc "$bin" build-win/rsrc.bin
    rsrc=$(tr -d '\000' <build-win/rsrc.bin)
    for want in "ProductVersion$version" "FileVersion$version" "CompanyName$company" "LegalCopyright$copyright"; do
      if ! grep -qF "$want" <<<"$rsrc"; then
        echo "$bin: its version resource lacks $want" >&2
        exit 1
      fi
    done
    case "$bin" in
      *qorflash.exe)
        if ! grep -q "<longPathAware[^>]*>true</longPathAware>" <<<"$rsrc" ||
           ! grep -q "<assemblyIdentity [^>]*version=\"$version.0\"" <<<"$rsrc"; then
          echo "$bin lacks its manifest, or the manifest's version is not $version.0" >&2
          exit 1
        fi ;;
    esac
  done
}

stage_packages() { JOBS=$jobs tools/package.sh --no-windows; }

stage_fuzz() { QOR_FUZZ_JOBS=$jobs tools/fuzz.sh "${QOR_FUZZ_SECONDS:-20}"; }

# stage NAME DEPENDENCIES...: NAME starts once every one of them has passed.
stage() {
  local name=$1; shift
  names+=("$name")
  deps[$name]="$*"
  state[$name]=waiting
}

# The compiles run one after the other (each uses every core); the tests
# run beside them.
stage layers
stage build
stage tests build
stage docs build
[ "$kernel" = 1 ] && stage kernel build
compiled=build
if [ "$sanitize" = 1 ]; then
  stage asan_build "$compiled"
  stage asan_tests asan_build
  compiled=asan_build
fi
if [ "$windows" = 1 ]; then
  stage win_build "$compiled"
  stage windows win_build tests
  compiled=win_build
fi
command -v lintian >/dev/null && stage packages "$compiled"
# The fuzz targets need clang with its libFuzzer runtime.
fuzzer_runtime() {
  command -v clang++ >/dev/null 2>&1 &&
    ls "$(clang++ -print-resource-dir 2>/dev/null)"/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1
}
if [ "$fuzz" = 1 ]; then
  if fuzzer_runtime; then
    stage fuzz "$compiled"
  else
    echo "== fuzz targets skipped: clang's fuzzer runtime (libclang-rt-14-dev) is not installed"
  fi
fi
[ "$kernel" = 1 ] || echo "== SocketCAN kernel tests skipped: --no-kernel"

# --- running them ----------------------------------------------------------------
failures=0
while :; do
  for n in "${names[@]}"; do
    [ "${state[$n]}" = waiting ] || continue
    ready=1
    for d in ${deps[$n]}; do
      case "${state[$d]}" in
        passed) ;;
        failed|skipped|not_run) state[$n]=not_run; ready=0; break ;;
        *) ready=0 ;;
      esac
    done
    [ "$ready" = 1 ] || continue
    echo "== $n started"
    began[$n]=$(date +%s)
    state[$n]=running
    ( "stage_$n" ) >"$logs/$n.log" 2>&1 </dev/null &
    stage_of_pid[$!]=$n
    pid_of_stage[$n]=$!
  done
  running=0
  for n in "${names[@]}"; do [ "${state[$n]}" = running ] && running=1; done
  [ "$running" = 1 ] || break
  rc=0
  wait -n -p ended || rc=$?
  n=${stage_of_pid[${ended:-none}]:-}
  [ -n "$n" ] || continue
  took[$n]=$(( $(date +%s) - ${began[$n]} ))
  if [ "$rc" = 0 ]; then
    state[$n]=passed
  elif [ "$n" = kernel ] && [ "$rc" = 77 ]; then
    state[$n]=skipped
  else
    state[$n]=failed
    failures=$((failures + 1))
  fi
  echo "== $n: ${state[$n]} after ${took[$n]} s (log: $logs/$n.log)"
  cat "$logs/$n.log"
done
[ "$failures" = 0 ]
