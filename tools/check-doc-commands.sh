#!/usr/bin/env bash
# Runs the command blocks of README.md and docs/*.md as a reader would paste
# them, each in a fresh scratch copy of the source tree whose build/ is the
# built tree and with the built programs first on PATH, and fails when one
# fails, runs longer than its bound, or leaves a process running (a block
# that starts qorsim in the background must also stop it).
#
# The convention the documents follow:
#   ```sh      a command block; it is run.
#   ```ini, ```text, ```python, ```cpp, ```yaml, ```bat   not shell commands
#              (files, output, code); never run. ```bat is a Windows console.
#   <!-- not run: REASON -->   on the line before a ```sh block: the block
#              cannot run here by design (real adapters, root, the test
#              command itself); it is listed as skipped with its reason.
# A fence without a language or a code block indented by four blanks is an
# error: every block must say what it is.
#
# Usage: tools/check-doc-commands.sh [--list] [BUILD_DIR] (default build)
set -uo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

list_only=0
if [ "${1:-}" = --list ]; then list_only=1; shift; fi
build=$(cd "${1:-build}" 2>/dev/null && pwd) || { echo "no build folder ${1:-build}" >&2; exit 2; }
for program in qorflash qorsim; do
  [ -x "$build/bin/$program" ] || { echo "$build/bin/$program is missing: build first" >&2; exit 2; }
done
block_seconds=${QOR_DOC_BLOCK_SECONDS:-300}

documents=(README.md docs/*.md)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Splits the documents into $work/blocks/N.sh (the commands), N.where
# (file:line) and N.skip (the reason, for blocks not run); faults of the
# convention go to $work/faults.
mkdir -p "$work/blocks"
awk -v out="$work/blocks" -v faults="$work/faults" '
  FNR == 1 { fence = ""; prev = ""; blank = 1 }
  {
    line = $0
    if (fence == "") {
      if (match(line, /^ *```/)) {
        lang = substr(line, RLENGTH + 1)
        sub(/[ \t].*$/, "", lang)
        if (lang == "") {
          printf "%s:%d: a code block without a language (sh, ini, text, ...)\n", FILENAME, FNR >> faults
          lang = "?"
        }
        fence = lang
        if (lang == "sh") {
          n++
          file = out "/" n
          printf "%s:%d\n", FILENAME, FNR > (file ".where")
          close(file ".where")
          if (match(prev, /^<!-- not run: .*-->$/)) {
            reason = prev
            sub(/^<!-- not run: */, "", reason)
            sub(/ *-->$/, "", reason)
            print reason > (file ".skip")
            close(file ".skip")
          }
          printf "" > (file ".sh")
        }
      } else if (line ~ /^    [^ ]/ && blank) {
        printf "%s:%d: a code block indented by four blanks: fence it with its language\n", FILENAME, FNR >> faults
      }
    } else if (line ~ /^ *```$/) {
      if (fence == "sh") close(file ".sh")
      fence = ""
    } else if (fence == "sh") {
      print line >> (file ".sh")
    }
    blank = (line ~ /^[ \t]*$/)
    if (line !~ /^[ \t]*$/) prev = line
  }
  END { if (fence != "") printf "%s: a code block that never ends\n", FILENAME >> faults }
' "${documents[@]}"

if [ -s "$work/faults" ]; then
  cat "$work/faults" >&2
  exit 1
fi

# The source tree as a clone holds it (tracked and new files, without the
# build folders), copied once; every block gets its own copy of it.
mkdir -p "$work/tree"
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - -cf - 2>/dev/null | tar -C "$work/tree" -xf -

# The processes of a session, "PID command line" each, read from /proc so
# that no tool beyond bash is needed.
session_members() {
  local sid=$1 f stat pid fields
  for f in /proc/[0-9]*/stat; do
    stat=$(cat "$f" 2>/dev/null) || continue
    pid=${stat%% *}
    # After the command name in parentheses: state, parent, group, session.
    read -r -a fields <<<"${stat##*) }"
    [ "${fields[3]:-}" = "$sid" ] || continue
    echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
}

passed=0 failed=0 skipped=0
count=$(ls "$work/blocks" | grep -c '\.where$')
# The blocks start qorsim on the port the documents name (29536), as a
# reader would: two runs of this check on one machine (two clones tested
# side by side) take turns rather than take each other's port.
if [ "$list_only" != 1 ]; then
  exec 9>"${TMPDIR:-/tmp}/qorflash-doc-blocks.lock"
  flock -w 3600 9 || { echo "another run of the document blocks held the machine's lock for an hour" >&2; exit 1; }
fi
for n in $(seq 1 "$count"); do
  block=$work/blocks/$n
  where=$(cat "$block.where")
  if [ -e "$block.skip" ]; then
    echo "-- not run  $where: $(cat "$block.skip")"
    skipped=$((skipped + 1))
    continue
  fi
  if [ "$list_only" = 1 ]; then
    echo "-- to run   $where"
    continue
  fi
  scratch=$work/run
  rm -rf "$scratch"
  cp -a "$work/tree" "$scratch"
  ln -s "$build" "$scratch/build"
  mkdir -p "$scratch/home"
  rm -f "$work/session"
  # A session of its own, so that what the block leaves running is found:
  # the shell that setsid starts leads it and writes its id.
  (cd "$scratch" &&
    env -u LC_ALL -u LC_MESSAGES -u QORSIM -u QOR_REGISTRY_FILE HOME="$scratch/home" LANG=C.UTF-8 \
      PATH="$build/bin:$PATH" timeout -k 5 "$block_seconds" \
      setsid bash -c 'echo $$ >"$1"; exec bash -e -o pipefail "$2"' - "$work/session" "$block.sh" \
      >"$block.out" 2>&1)
  rc=$?
  left=
  session=$(cat "$work/session" 2>/dev/null || true)
  if [ -n "$session" ]; then
    left=$(session_members "$session")
    [ -n "$left" ] && kill -KILL $(cut -d' ' -f1 <<<"$left") 2>/dev/null
  fi
  if [ "$rc" = 0 ] && [ -z "$left" ]; then
    echo "-- passed   $where"
    passed=$((passed + 1))
  else
    echo "-- FAILED   $where (exit code $rc)" >&2
    sed 's/^/   | /' "$block.sh" >&2
    echo "   output:" >&2
    tail -n 40 "$block.out" | sed 's/^/   > /' >&2
    [ -n "$left" ] && echo "   left running: $left" >&2
    [ "$rc" = 124 ] && echo "   (stopped after $block_seconds s)" >&2
    failed=$((failed + 1))
  fi
done
echo "== document command blocks: $passed passed, $failed failed, $skipped not run by design"
[ "$failed" = 0 ]
