#!/usr/bin/env bash
# Download benchmark (not a timed test): an image that fills the HCS08
# windows with 32-byte S1 records, as CodeWarrior writes them, downloaded
# into one simulated module with the bus-timing model on, at 125k, 500k and
# 1000k. For each rate it prints the image bytes, the seconds of the
# download (the record transfer: from the progress header, drawn after the
# first record, to the 100 % bar), the seconds the same frames and answers
# need on the simulated bus (accounted by qorsim over the same stretch), their
# ratio (bus time / wall time) and qorflash's CPU seconds for the whole run.
# The module's own processing times are set to 0 so the bus is the floor.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [ ! -x "$build/bin/qorflash" ] || [ ! -x "$build/bin/qorsim" ] || [ ! -e "$build/lib/libpcanbasic.so" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target qorflash qorsim pcanbasic_standin >/dev/null
fi
exec python3 - "$build" "$@" <<'PY'
import os, socket, subprocess, sys, tempfile, time

build = sys.argv[1]
rates = sys.argv[2:] or ["125k", "500k", "1000k"]
work = tempfile.mkdtemp(prefix="qorbench-")

def rec(t, addr, data):
    b = [2 + len(data) + 1, (addr >> 8) & 0xFF, addr & 0xFF] + list(data)
    return t + "".join("%02X" % x for x in b) + "%02X" % (~sum(b) & 0xFF)

# Fill 1080h-13FFh and 1900h-BDFFh with 32-byte records.
lines, image = [rec("S0", 0, b"bench")], 0
for lo, hi in ((0x1080, 0x1400), (0x1900, 0xBE00)):
    for a in range(lo, hi, 32):
        data = bytes((a + k) & 0xFF for k in range(32))
        lines.append(rec("S1", a, data)); image += 32
lines.append("S9030000FC")
s19 = os.path.join(work, "bench.s19")
open(s19, "w", newline="").write("\r\n".join(lines) + "\r\n")

def command(port, text):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.settimeout(5)
        buf = b""
        def msg():
            nonlocal buf
            while b">" not in buf:
                buf += s.recv(4096)
            m, _, buf = buf.partition(b">")
            return m.decode().strip(" <")
        msg()                      # < hi >
        s.sendall(b"< open can0 >"); msg()
        s.sendall(("< %s >" % text).encode())
        return msg().split()

print("%-6s %10s %12s %12s %7s %10s" % ("rate", "bytes", "download_s", "bus_s", "ratio", "cpu_s"))
for rate in rates:
    cfg = os.path.join(work, "bus-%s.ini" % rate)
    open(cfg, "w").write(
        "[bus]\nbitrate = %s\ntiming = on\n[module bench]\nserial = 4711\nanswer_delay_us = 0\n"
        "erase_ms = 0\nprogram_us_per_byte = 0\n" % rate)
    portfile = os.path.join(work, "port-%s" % rate)
    sim = subprocess.Popen([os.path.join(build, "bin", "qorsim"), "--listen", "127.0.0.1:0",
                            "--port-file", portfile, "--config", cfg], stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists(portfile) and open(portfile).read().strip():
            break
        time.sleep(0.02)
    port = int(open(portfile).read())
    env = dict(os.environ, QORSIM="127.0.0.1:%d" % port, LD_LIBRARY_PATH=os.path.join(build, "lib"))
    flasher = subprocess.Popen([os.path.join(build, "bin", "qorflash"), "/S19_FILE", s19, "/BAUDRATE",
                                rate, "/IGNORE_MODULE_CHECK", "/LNGID", "2"],
                               stdout=subprocess.PIPE, env=env)
    out, t_start, t_end, line = b"", None, None, b""
    while True:
        ch = flasher.stdout.read(1)
        if not ch:
            break
        out += ch
        if t_start is None and out.endswith(b"Download started..."):
            command(port, "stats reset")
            t_start = time.monotonic()
        if t_end is None and out.endswith(b"] 100%"):
            t_end = time.monotonic()
            stats = command(port, "stats")
    _, status, usage = os.wait4(flasher.pid, 0)
    sim.terminate(); sim.wait()
    if t_start is None or t_end is None or os.waitstatus_to_exitcode(status) != 0:
        print("%-6s download failed:\n%s" % (rate, out.decode(errors="replace")))
        sys.exit(1)
    wall = t_end - t_start
    bus = int(stats[2]) / 1e6
    print("%-6s %10d %12.3f %12.3f %7.3f %10.3f" % (rate, image, wall, bus, bus / wall,
                                                    usage.ru_utime + usage.ru_stime))
PY
