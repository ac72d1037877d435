#!/bin/bash
# The SocketCAN end-to-end tests, run by tools/kernel-can.sh as the first
# process of a user-mode Linux kernel whose root is the host's file system.
# It loads the kernel's CAN modules, makes vcan0, runs every case against
# `qorsim --candevice vcan0` and writes the outcome to files in WORK (the
# kernel's exit code is not the tests'): "PASS name" / "FAIL name: why" lines
# in results, the summary line in summary. Settings come from the
# environment: QOR_BUILD (the build's folder), WORK (a folder of the host).

export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export LANG=C LC_ALL=C
unset QORSIM LD_LIBRARY_PATH
bin=$QOR_BUILD/bin
python=/usr/bin/python3
results=$WORK/results
: >"$results"
echo started >"$WORK/started"

finish() {
  sync
  halt -f
}
trap finish EXIT

# --- the CAN stack ------------------------------------------------------------
setup_log=$WORK/setup.log
{
  mount -t proc proc /proc
  mount -t sysfs sys /sys
  modules=/usr/lib/uml/modules/$(uname -r)/kernel
  for m in net/can/can.ko net/can/can-raw.ko drivers/net/can/dev/can-dev.ko drivers/net/can/vcan.ko; do
    insmod "$modules/$m" || exit 1
  done
  ip link set lo up &&
    ip link add dev vcan0 type vcan &&
    ip link set up vcan0
} >"$setup_log" 2>&1 || {
  echo "FAIL setup: the CAN stack did not come up: $(tail -2 "$setup_log" | tr '\n' ' ')" >>"$results"
  echo "0 passed, 1 failed" >"$WORK/summary"
  exit 1
}

# --- helpers ------------------------------------------------------------------
passed=0
failed=0
why=""
# A case fails with the first reason it gives.
fail() { [ -n "$why" ] || why=$*; }

# hcs08_file FILE RECORDS: an s19 file of RECORDS lines of 16 bytes from 1900h.
hcs08_file() {
  "$python" - "$2" >"$1" <<'EOF'
import sys
n = int(sys.argv[1])
def rec(t, addr, data, alen):
    body = bytes([len(data) + alen + 1]) + addr.to_bytes(alen, "big") + data
    return t + body.hex().upper() + "%02X" % (0xFF - sum(body) & 0xFF)
lines = [rec("S0", 0, b"app", 2)]
lines += [rec("S1", 0x1900 + 16 * i, bytes((i * 7 + j) & 0xFF for j in range(16)), 2) for i in range(n)]
lines.append("S9030000FC")
sys.stdout.write("\r\n".join(lines) + "\r\n")
EOF
}

sim_pid=""
# start_sim CONFIG [ARGS...]: qorsim on vcan0 with CONFIG (INI text) in the
# case's folder D, dumps in D/dump, frame log D/bus.log, messages D/qorsim.err.
start_sim() {
  printf '%b' "$1" >"$D/bus.ini"
  shift
  "$bin/qorsim" --candevice vcan0 --config "$D/bus.ini" --dump "$D/dump" --log "$D/bus.log" "$@" \
    2>"$D/qorsim.err" &
  sim_pid=$!
  wait_for "$D/qorsim.err" "qorsim: bus " 600 || { fail "qorsim did not start: $(cat "$D/qorsim.err")"; return 1; }
}

stop_sim() {
  [ -n "$sim_pid" ] || return 0
  kill -TERM "$sim_pid" 2>/dev/null
  wait "$sim_pid"
  local rc=$?
  sim_pid=""
  [ $rc = 0 ] || fail "qorsim ended with $rc: $(tail -3 "$D/qorsim.err")"
}

# wait_for FILE TEXT TENTHS: until FILE holds TEXT, at most TENTHS × 0.1 s.
# The bounds are a minute or so: the kernel shares a busy machine's cores, and
# a bound only ends a case that would otherwise hang.
wait_for() {
  local i
  for ((i = 0; i < $3; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# wait_for_file DIR TENTHS: until DIR holds a file, at most TENTHS × 0.1 s.
wait_for_file() {
  local i
  for ((i = 0; i < $2; i++)); do
    [ -n "$(ls -A "$1" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}

# flash NAME ARGS...: qorflash with ARGS in the case's folder, English texts;
# its output in D/NAME.out, its exit code in rc.
flash() {
  local name=$1
  shift
  (cd "$D" && timeout 180 "$bin/qorflash" "$@" /LNGID 2 >"$D/$name.out" 2>&1)
  rc=$?
}

expect_rc() { [ "$rc" = "$1" ] || fail "qorflash exited with $rc, not $1: $(tail -c 400 "$D/$2.out" | tr '\r\n' '  ')"; }
expect_text() { grep -qF -- "$2" "$D/$1.out" || fail "no \"$2\" in $1.out: $(tail -c 400 "$D/$1.out" | tr '\r\n' '  ')"; }
expect_no_text() { ! grep -qF -- "$2" "$D/$1.out" || fail "\"$2\" in $1.out"; }

# flash_equal SERIAL FILE: the module's dumped flash holds exactly FILE's data.
flash_equal() {
  srec_cmp "$D/dump/$1.flash.s19" "$2" -crop 0x1900 0xBE00 >"$D/srec_cmp.out" 2>&1 ||
    fail "the flash of module $1 is not the file: $(head -3 "$D/srec_cmp.out")"
}

run_case() {
  local name=$1
  D=$WORK/$name
  mkdir -p "$D"
  why=""
  "$name"
  stop_sim
  for p in $(jobs -p); do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  # Every case leaves vcan0 up for the next.
  ip link set up vcan0 2>/dev/null
  if [ -z "$why" ]; then
    passed=$((passed + 1))
    echo "PASS $name" >>"$results"
  else
    failed=$((failed + 1))
    echo "FAIL $name: $why" >>"$results"
  fi
}

# --- the cases ------------------------------------------------------------------
one_module="[module a]\nserial = 0x01000011\n"

# The plain download at the defaults (125k both sides).
download() {
  hcs08_file "$D/app.s19" 40
  start_sim "$one_module" || return
  flash run /S19_FILE app.s19 /INTERFACE 9 /CANDEVICE vcan0
  expect_rc 0 run
  expect_text run "Programm finshed: 0x0 (0): Flash process successfully finished"
  stop_sim
  flash_equal 16777233 "$D/app.s19"
}

module_all() {
  hcs08_file "$D/app.s19" 30
  start_sim "[bus]\nbitrate = 500k\n[module a]\nserial = 0x01000011\n[module b]\nserial = 0x01000012\n" || return
  flash run /S19_FILE app.s19 /INTERFACE 9 /CANDEVICE vcan0 /BAUDRATE 500k /MODULE ALL
  expect_rc 0 run
  expect_text run "SCAN successful, 2 Module(s) found:"
  stop_sim
  flash_equal 16777233 "$D/app.s19"
  flash_equal 16777234 "$D/app.s19"
}

script() {
  hcs08_file "$D/app.s19" 8
  printf 'SCAN_ALL\nMODULE_SELECT GTN=7\nEEPROM_WRITE 10,INT16,-1,0x1234\nDOWNLOAD app.s19\nCAN_WRITE 0x123,0,2,1,2\nCAN_READ 1000,0x456,0,4,1,2,3,0xFF\n' >"$D/line.txt"
  start_sim "[bus]\nbitrate = 250k\n[module a]\nserial = 0x05000001\n[module b]\nserial = 0x07000002\n[responder echo]\nmatch = 123#0102\nreply = 456#010203FF\ndelay_ms = 5\n" || return
  flash run /SCRIPT line.txt /INTERFACE 9 /CANDEVICE vcan0 /BAUDRATE 250k
  expect_rc 0 run
  expect_text run "Programm finshed: 0x0 (0): Script successfully finished"
  stop_sim
  flash_equal 117440514 "$D/app.s19"
  [ "$(od -An -tx1 -j522 -N4 "$D/dump/117440514.eeprom.bin" | tr -d ' ')" = ffff1234 ] ||
    fail "EEPROM 522..525 of module 07000002h: $(od -An -tx1 -j522 -N4 "$D/dump/117440514.eeprom.bin")"
  [ "$(od -An -tx1 -j522 -N4 "$D/dump/83886081.eeprom.bin" | tr -d ' ')" != ffff1234 ] ||
    fail "the EEPROM write reached the module not selected"
}

# The download while two generators load vcan0 with frames for nobody here.
# They run at the lowest priority: the kernel has one processor, and on a
# busy machine generators at full priority would starve qorsim and qorflash
# of it, so that the SCAN's answer comes after its window. The bus carries
# their frames all the same, as the count below shows.
flood() {
  hcs08_file "$D/app.s19" 60
  start_sim "[bus]\nbitrate = 500k\n$one_module" || return
  nice -n 19 cangen vcan0 -g 1 -I i -L 8 -D r -p 10 &
  nice -n 19 cangen vcan0 -g 1 -e -I i -L r -D r -p 10 &
  # The run starts once the flood has put 500 frames on the bus, however
  # long a busy machine takes for them.
  local i
  for ((i = 0; i < 1200; i++)); do
    [ "$(wc -l <"$D/bus.log" 2>/dev/null || echo 0)" -ge 500 ] && break
    sleep 0.1
  done
  [ "$(wc -l <"$D/bus.log")" -ge 500 ] || { fail "the generators put fewer than 500 frames on vcan0"; return; }
  flash run /S19_FILE app.s19 /INTERFACE 9 /CANDEVICE vcan0 /BAUDRATE 500k
  expect_rc 0 run
  expect_text run "Programm finshed: 0x0 (0): Flash process successfully finished"
  # Unrelated frames all through the download: between its first frame and
  # its last.
  local unrelated during
  unrelated=$(grep -cvE ' 1FFFFFF[0-5]#' "$D/bus.log")
  during=$(awk '/ 1FFFFFF[0-5]#/ { if (!first) first = NR; last = NR } END { print first " " last }' "$D/bus.log" |
    { read -r first last; sed -n "${first:-1},${last:-0}p" "$D/bus.log" | grep -cvE ' 1FFFFFF[0-5]#'; })
  [ "$during" -ge 50 ] || fail "only $during unrelated frames during the download"
  echo "$unrelated unrelated frames, $during of them during the download" >"$D/load.txt"
  stop_sim
  flash_equal 16777233 "$D/app.s19"
}

# candump's record of vcan0 and qorsim's frame log tell the same story: per
# identifier the same frames in the same order (between identifiers the
# order may differ by when each side saw a frame).
candump_log() {
  hcs08_file "$D/app.s19" 20
  start_sim "$one_module" || return
  mkdir -p "$D/candump"
  (cd "$D/candump" && exec candump -l vcan0) &
  local dump_pid=$!
  # candump makes its log once it listens on vcan0.
  wait_for_file "$D/candump" 600 || { fail "candump made no log"; return; }
  flash run /S19_FILE app.s19 /INTERFACE 9 /CANDEVICE vcan0
  expect_rc 0 run
  stop_sim
  sleep 0.2
  kill -INT "$dump_pid"
  wait "$dump_pid" 2>/dev/null
  local log
  log=$(ls "$D"/candump/candump-*.log 2>/dev/null | head -1)
  [ -n "$log" ] || { fail "candump wrote no log"; return; }
  frames() { sed -E 's/^\([0-9.]+\) [a-z0-9]+ //' "$1" | sort -s -t'#' -k1,1; }
  frames "$log" >"$D/candump.frames"
  frames "$D/bus.log" >"$D/qorsim.frames"
  local n
  n=$(wc -l <"$D/candump.frames")
  [ "$n" -ge 60 ] || fail "candump recorded only $n frames"
  grep -q ' vcan0 ' "$log" || fail "candump's log names no vcan0"
  grep -q ' vcan0 ' "$D/bus.log" || fail "qorsim's log names no vcan0"
  cmp -s "$D/candump.frames" "$D/qorsim.frames" ||
    fail "the logs differ: $(diff "$D/candump.frames" "$D/qorsim.frames" | head -4 | tr '\n' ' ')"
}

# vcan0 goes down amid the records: the run fails with the kernel's reason;
# once it is up again qorsim rejoins it and the next run succeeds.
device_down() {
  hcs08_file "$D/app.s19" 300
  start_sim "[module a]\nserial = 0x01000011\nprogram_us_per_byte = 1000\n" || return
  (cd "$D" && exec timeout 180 "$bin/qorflash" /S19_FILE app.s19 /INTERFACE 9 /CANDEVICE vcan0 /LNGID 2 \
    >"$D/run.out" 2>&1) &
  local flash_pid=$!
  if ! wait_for "$D/bus.log" " 1FFFFFF3#5331" 300; then
    fail "no records on the bus"
  else
    sleep 1
    ip link set down vcan0
  fi
  wait "$flash_pid"
  rc=$?
  [ "$rc" != 0 ] || fail "qorflash exited with 0 though vcan0 went down"
  [ "$rc" != 124 ] || fail "qorflash did not end after vcan0 went down"
  expect_rc 21 run
  expect_no_text run "(0):"
  expect_text run "SocketCAN: the device went down"
  expect_text run "SocketCAN device vcan0 is down"
  wait_for "$D/qorsim.err" "vcan0: SocketCAN: the device went down" 600 ||
    fail "qorsim did not tell that vcan0 went down"
  ip link set up vcan0
  wait_for "$D/qorsim.err" "vcan0: joined again" 600 || fail "qorsim did not join vcan0 again"
  hcs08_file "$D/small.s19" 10
  flash again /S19_FILE small.s19 /INTERFACE 9 /CANDEVICE vcan0
  expect_rc 0 again
  stop_sim
  flash_equal 16777233 "$D/small.s19"
}

no_device() {
  hcs08_file "$D/app.s19" 1
  flash run /S19_FILE app.s19 /INTERFACE 9 /CANDEVICE qorno0
  expect_rc 21 run
  expect_text run "SocketCAN device qorno0 does not exist"
}

not_can() {
  hcs08_file "$D/app.s19" 1
  flash run /S19_FILE app.s19 /INTERFACE 9 /CANDEVICE lo
  expect_rc 21 run
  expect_text run "SocketCAN: lo is not a CAN device"
}

# bl_id_case BL_ID LOG_ID: a download on BL_ID's identifiers; the request
# identifier LOG_ID as the log writes it (3 digits: 11-bit, 8: 29-bit).
bl_id_case() {
  hcs08_file "$D/app.s19" 12
  start_sim "[bus]\nbitrate = 250k\n[module a]\nserial = 0x01000011\nbl_id = $1\n" || return
  flash run /S19_FILE app.s19 /INTERFACE 9 /CANDEVICE vcan0 /BAUDRATE 250k /BL_ID "$1"
  expect_rc 0 run
  grep -q " $2#" "$D/bus.log" || fail "no frame $2 in qorsim's log"
  stop_sim
  flash_equal 16777233 "$D/app.s19"
}
bl_id_11bit() { bl_id_case 70X 701; }
bl_id_29bit() { bl_id_case 1ABCDE0X 1ABCDE01; }

for c in download module_all script flood candump_log device_down no_device not_can bl_id_11bit bl_id_29bit; do
  run_case "$c"
done
echo "$passed passed, $failed failed" >"$WORK/summary"
