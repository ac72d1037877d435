#!/usr/bin/env bash
# Shows qorflash at work: installs and builds what is missing, starts the
# simulated bus qorsim with two simulated modules (examples/demo-bus.ini),
# downloads examples/demo-app.s19 into both with /MODULE ALL, and checks
# that each module's flash now holds exactly the file's records.
set -euo pipefail
cd "$(dirname "$0")/.."

# What the demo needs from Debian: a compiler and CMake (Ninja when there).
# Missing ones are installed with apt-get as the test command does, when
# this is Debian and we may.
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v c++ >/dev/null || need+=(g++)
if [ ${#need[@]} -gt 0 ]; then
  if command -v apt-get >/dev/null && [ "$(id -u)" = 0 ]; then
    . tools/lib/debian-packages.sh
    install_debian_packages "${need[@]}"
  else
    echo "the demo needs ${need[*]} (Debian: apt-get install ${need[*]})" >&2
    exit 2
  fi
fi

# A complete build folder is used as it is; otherwise the demo builds its own
# without the tests, which need GoogleTest.
build=${BUILD_DIR:-build}
complete() {
  [ -x "$1/bin/qorflash" ] && [ -x "$1/bin/qorsim" ] && [ -e "$1/lib/libpcanbasic.so" ]
}
if ! complete "$build"; then
  [ -n "${BUILD_DIR:-}" ] || build=build-demo
  echo "== building in $build"
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  if [ -e "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" >/dev/null
  else
    cmake -S . -B "$build" "${generator[@]}" -DBUILD_TESTING=OFF >/dev/null
  fi
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target qorflash qorsim pcanbasic_standin >/dev/null
fi

# The flash check: every byte of the file's data records inside the given
# windows (start, end exclusive) must be in the dump with the same value,
# and the dump must hold no other byte there. Plain awk, no other tool.
same_flash() {
  awk -v windows="$3" '
    function hex(s,   i, v) {
      v = 0
      for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789ABCDEF", toupper(substr(s, i, 1))) - 1
      return v
    }
    BEGIN { n = split(windows, w, " "); for (j = 1; j <= n; j++) w[j] = hex(w[j]) }
    {
      sub(/\r$/, "")
      type = substr($0, 2, 1)
      if (substr($0, 1, 1) != "S" || type < "1" || type > "3") next
      alen = type + 1
      count = hex(substr($0, 3, 2))
      addr = hex(substr($0, 5, 2 * alen))
      for (k = 0; k < count - alen - 1; k++) {
        a = addr + k
        inside = 0
        for (j = 1; j < n; j += 2) if (a >= w[j] && a < w[j + 1]) inside = 1
        if (!inside) continue
        b = substr($0, 5 + 2 * alen + 2 * k, 2)
        if (FILENAME == ARGV[1]) dump[a] = toupper(b); else want[a] = toupper(b)
      }
    }
    END {
      bad = 0
      for (a in want) if (!(a in dump) || dump[a] != want[a]) bad++
      for (a in dump) if (!(a in want)) bad++
      if (bad) printf "%d bytes differ\n", bad > "/dev/stderr"
      exit bad != 0
    }' "$1" "$2"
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
  if same_flash "$work/dump/$serial.flash.s19" examples/demo-app.s19 "1080 1400 1900 BE00"; then
    echo "== module $serial: flash equals the file's records inside the HCS08 windows"
  else
    echo "== module $serial: flash DIFFERS from the file"
    status=1
  fi
done
exit $status
