#!/usr/bin/env bash
# tools/check-layers.sh against small trees made here, each with one fault,
# and against the real tree. Usage: check_layers_test.sh SOURCE_DIR
set -uo pipefail

source_dir=$1
check="$source_dir/tools/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A small tree with the shape of the real one and every include pointing
# down: a test that includes the top layer, a source file with its header.
make_tree() {
  local t=$1
  mkdir -p "$t/src/common" "$t/src/can" "$t/src/bootloader" "$t/src/app" "$t/tests/support" "$t/sim"
  printf '#pragma once\n#include <cstdint>\n' >"$t/src/common/result.h"
  printf '#pragma once\n#include "common/result.h"\n' >"$t/src/can/frame.h"
  printf '#include "can/frame.h"\n#include "common/version.h"\n' >"$t/src/can/frame.cpp"
  printf '#pragma once\n#include "can/frame.h"\n' >"$t/src/bootloader/scan.h"
  printf '#include "bootloader/scan.h"\n' >"$t/src/bootloader/scan.cpp"
  printf '#pragma once\n#include "bootloader/scan.h"\n' >"$t/src/bootloader/download.h"
  printf '#include "bootloader/download.h"\n#include "bootloader/scan.h"\n' >"$t/src/bootloader/download.cpp"
  printf '#include "bootloader/download.h"\n' >"$t/src/app/app.cpp"
  printf '#pragma once\n#include <string>\n' >"$t/tests/support/process.h"
  printf '#include "app/app.h"\n#include "support/process.h"\n#include "bootloader/scan.h"\n' \
    >"$t/tests/app_test.cpp"
  printf '#include "bootloader/scan.h"\n' >"$t/sim/module.cpp"
}

# expect NAME STATUS FILE-OR-EMPTY TEXT...: check-layers on tree NAME ends
# with STATUS (0 or not 0) and its output holds every TEXT.
expect() {
  local name=$1 want=$2; shift 2
  local out rc=0
  out=$("$check" "$work/$name" 2>&1) || rc=$?
  if { [ "$want" = 0 ] && [ "$rc" != 0 ]; } || { [ "$want" != 0 ] && [ "$rc" = 0 ]; }; then
    echo "FAIL $name: exit $rc, wanted $want"
    echo "$out"
    failures=$((failures + 1))
    return
  fi
  for text in "$@"; do
    if [[ "$out" != *"$text"* ]]; then
      echo "FAIL $name: output lacks: $text"
      echo "$out"
      failures=$((failures + 1))
    fi
  done
  echo "ok   $name"
}

make_tree "$work/clean"
expect clean 0 "includes point down"

# A file of a middle layer includes from the bootloader.
make_tree "$work/upward"
printf '#include "can/frame.h"\n#include "bootloader/scan.h"\n' >"$work/upward/src/can/frame.cpp"
expect upward 1 'src/can/frame.cpp: includes "bootloader/scan.h", which points upward'

# A header of the bottom layer includes a generated header of the top one.
make_tree "$work/upward_generated"
printf '#pragma once\n#include "app/version_text.h"\n' >"$work/upward_generated/src/common/result.h"
expect upward_generated 1 'src/common/result.h: includes "app/version_text.h"'

# A source file includes a test's helper: tests stand above every layer.
make_tree "$work/into_tests"
printf '#include "bootloader/scan.h"\n#include "support/process.h"\n' >"$work/into_tests/src/bootloader/scan.cpp"
expect into_tests 1 'src/bootloader/scan.cpp: includes "support/process.h", which points upward'

# Two units of one folder include each other through their headers.
make_tree "$work/circle"
printf '#include "bootloader/scan.h"\n#include "bootloader/download.h"\n' >"$work/circle/src/bootloader/scan.cpp"
expect circle 1 "include circle between src/bootloader/download, src/bootloader/scan" \
  'src/bootloader/scan.cpp includes "bootloader/download.h"'

# A circle among the tests' own files counts too.
make_tree "$work/test_circle"
printf '#pragma once\n#include "support/b.h"\n' >"$work/test_circle/tests/support/a.h"
printf '#pragma once\n#include "a.h"\n' >"$work/test_circle/tests/support/b.h"
expect test_circle 1 "include circle between tests/support/a, tests/support/b"

# Two folders of one layer: the console does not use the command line,
# though both sit between the bottom layers and the bootloader.
make_tree "$work/same_layer"
mkdir -p "$work/same_layer/src/console" "$work/same_layer/src/cli"
printf '#pragma once\n#include "common/result.h"\n' >"$work/same_layer/src/cli/cmdline.h"
printf '#include "cli/cmdline.h"\n' >"$work/same_layer/src/console/console.cpp"
expect same_layer 1 'src/console/console.cpp: includes "cli/cmdline.h"' \
  "src/console may not include from src/cli"

# The command line uses the channel layer: allowed within the layer.
make_tree "$work/same_layer_allowed"
mkdir -p "$work/same_layer_allowed/src/cli"
printf '#include "can/frame.h"\n' >"$work/same_layer_allowed/src/cli/cmdline.cpp"
expect same_layer_allowed 0 "includes point down"

# Another folder includes the bootloader's writable state; the tests may.
make_tree "$work/writable"
mkdir -p "$work/writable/src/script"
printf '#pragma once\n#include "bootloader/scan.h"\n' >"$work/writable/src/bootloader/scan_writable.h"
printf '#include "bootloader/scan_writable.h"\n' >"$work/writable/src/bootloader/download.cpp"
printf '#include "bootloader/scan_writable.h"\n' >"$work/writable/tests/app_test.cpp"
printf '#include "bootloader/scan_writable.h"\n' >"$work/writable/src/script/run.cpp"
expect writable 1 'src/script/run.cpp: includes "bootloader/scan_writable.h", the writable state of src/bootloader'
out=$("$check" "$work/writable" 2>&1)
if [[ "$out" == *"download.cpp"* || "$out" == *"app_test.cpp"* ]]; then
  echo "FAIL writable: the owner or a test refused"
  echo "$out"
  failures=$((failures + 1))
fi

# A folder of src without a place among the layers.
make_tree "$work/unknown"
mkdir -p "$work/unknown/src/extras"
printf '#include "common/result.h"\n' >"$work/unknown/src/extras/x.cpp"
expect unknown 1 "src/extras/x.cpp: folder src/extras has no layer"

# The tree itself.
out=$("$check" "$source_dir" 2>&1)
rc=$?
if [ "$rc" != 0 ]; then
  echo "FAIL the source tree: exit $rc"
  echo "$out"
  failures=$((failures + 1))
else
  echo "ok   the source tree"
fi

[ "$failures" = 0 ]
