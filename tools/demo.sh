#!/usr/bin/env bash
# Shows qorflash at work: builds what is missing, starts the simulated bus
# qorsim with two simulated modules (examples/demo-bus.ini), downloads
# examples/demo-app.s19 into both with /MODULE ALL, and checks that each
# module's flash now holds exactly the file's records.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
if [ ! -x "$build/bin/qorflash" ] || [ ! -x "$build/bin/qorsim" ] || [ ! -e "$build/lib/libpcanbasic.so" ]; then
  echo "== building"
  cmake -S . -B "$build" -G Ninja >/dev/null 2>&1 || cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target qorflash qorsim pcanbasic_standin >/dev/null
fi
command -v srec_cmp >/dev/null || {
  echo "srec_cmp (Debian package srecord) is needed for the check: apt-get install srecord" >&2
  exit 2
}

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== starting qorsim with examples/demo-bus.ini"
"$build/bin/qorsim" --listen 127.0.0.1:0 --port-file "$work/port" --config examples/demo-bus.ini \
  --dump "$work/dump" --log "$work/bus.log" 2>"$work/qorsim.err" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || { cat "$work/qorsim.err" >&2; exit 1; }
port=$(cat "$work/port")

echo "== qorflash /S19_FILE examples/demo-app.s19 /MODULE ALL /BAUDRATE 250k /LNGID 2"
echo
set +e
# The stand-in driver library is found through LD_LIBRARY_PATH only: it is
# never installed beside qorflash.
QORSIM=127.0.0.1:$port LD_LIBRARY_PATH="$build/lib" \
  "$build/bin/qorflash" /S19_FILE examples/demo-app.s19 /MODULE ALL /BAUDRATE 250k /LNGID 2
rc=$?
set -e
echo
echo "== qorflash exit code: $rc"

kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=
echo "== frames on the bus: $(wc -l <"$work/bus.log")"
status=$rc
for serial in $((0x0C00101A)) $((0x0C00101B)); do
  if srec_cmp "$work/dump/$serial.flash.s19" examples/demo-app.s19 -crop 0x1080 0x1400 0x1900 0xBE00 2>/dev/null; then
    echo "== module $serial: flash equals the file's records inside the HCS08 windows"
  else
    echo "== module $serial: flash DIFFERS from the file"
    status=1
  fi
done
exit $status
