#!/usr/bin/env bash
# A folder writes another folder's state only through the owner's functions:
# each write below, made through the owner's public accessor, must not
# compile, while the same accessor read, and the owner's named function
# called, compile in the same file. Usage:
#   state_ownership_test.sh CXX SOURCE_DIR GENERATED_DIR
set -uo pipefail

cxx=$1
source_dir=$2
generated_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

compile() {
  "$cxx" -std=c++20 -fsyntax-only -I"$source_dir/src" -I"$generated_dir" "$1" 2>"$1.err"
}

# header | state read through the owner's accessor | value written
cases=(
  "can/can_layer.h|CAN_Layer().PeakBaudRate|0x011C"
  "can/can_layer.h|CAN_Layer().Channel_Open[0]|0"
  "bootloader/flasher.h|Flasher().FlasherMode|kFlasherIdle"
  "bootloader/flasher.h|Flasher().ModuleIndex|1"
  "bootloader/flasher.h|Flasher().Script_Step_Result|0"
  "bootloader/flasher.h|Flasher().Script_Runs|true"
  "bootloader/identifiers.h|Ids().Id_Request|0x123"
  "bootloader/program_image.h|S19_Reader().S19_Image_Last|0"
  "bootloader/program_image.h|S0_Sections().Program_Baud|-1"
  "console/console.h|Console().ProgressStarted|0"
  "console/console.h|Console().ExitCode|2"
  "messages/messages.h|Messages().raw_arguments|\"/LNGID 2\""
  "messages/messages.h|Messages().LngId|2"
  "common/run_result.h|Run().ResultCode|kResultUserAbort"
  "common/run_result.h|Run().AbortRequested|-1"
  "cli/cmdline.h|Settings().Interface|8"
  "script/script_state.h|Scripts().ScriptActive|0"
)

# Every state read in one file: the file compiles, so each refusal below is
# the write's own.
reads="$work/reads.cpp"
: >"$reads"
for row in "${cases[@]}"; do
  IFS='|' read -r header state value <<<"$row"
  printf '#include "%s"\n' "$header" >>"$reads"
done
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r header state value <<<"$row"
  n=$((n + 1))
  printf 'void Reads_%d() { [[maybe_unused]] auto v = %s; }\n' "$n" "$state" >>"$reads"
done
if ! compile "$reads"; then
  echo "FAIL reading the states does not compile:"
  cat "$reads.err"
  failures=$((failures + 1))
fi

n=0
for row in "${cases[@]}"; do
  IFS='|' read -r header state value <<<"$row"
  n=$((n + 1))
  writes="$work/write_$n.cpp"
  printf '#include "%s"\nvoid Writes() { %s = %s; }\n' "$header" "$state" "$value" >"$writes"
  if compile "$writes"; then
    echo "FAIL writing $state = $value compiles"
    failures=$((failures + 1))
  else
    echo "ok   $state = $value refused"
  fi
done

# A reference that would write later is refused as well.
printf '#include "bootloader/flasher.h"\nvoid Keeps() { Flasher_State& f = Flasher(); f.FlasherMode = 1; }\n' \
  >"$work/reference.cpp"
if compile "$work/reference.cpp"; then
  echo "FAIL a writable reference to Flasher() compiles"
  failures=$((failures + 1))
else
  echo "ok   writable reference refused"
fi

# The owners' named writers are what the other folders call.
cat >"$work/owners.cpp" <<'CPP'
#include "bootloader/flasher.h"
#include "can/can_layer.h"
#include "common/run_result.h"
#include "console/console.h"
#include "messages/messages.h"
void Writes_Through_Owners() {
    CAN_Select_Interface(5);
    CAN_Set_Bit_Rate(0x011C);
    Flasher_Set_Run_Options(true, false);
    Flasher_Clear_Step_Result();
    Flasher_Set_Idle();
    Console_Reset_Progress();
    Console_Set_Exit_Code(2);
    Messages_Set_Arguments("/LNGID 2");
    Messages_Set_Language(2);
    SetResultCode(kResultUserAbort);
    Run_Request_Abort();
    Run_Clear_Abort();
}
CPP
if ! compile "$work/owners.cpp"; then
  echo "FAIL the owners' writers do not compile:"
  cat "$work/owners.cpp.err"
  failures=$((failures + 1))
else
  echo "ok   owners' writers"
fi

[ "$failures" = 0 ]
