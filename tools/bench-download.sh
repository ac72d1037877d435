#!/usr/bin/env bash
# Download benchmark (not a timed test): an image that fills the HCS08
# windows with 32-byte S1 records, as CodeWarrior writes them, downloaded
# into one simulated module with the bus-timing model on, at 125k, 500k and
# 1000k. For each rate it prints:
#   bytes        the image's data bytes
#   download_s   wall seconds of the record transfer: from the progress
#                header (drawn after the first record) to the 100 % bar
#   bus_s        seconds the same frames and answers need on the simulated
#                bus (accounted by qorsim over the same stretch)
#   ratio        bus_s / download_s
#   cpu_pct      qorflash's CPU time over that stretch (user + system, from
#                /proc/<pid>/stat at its start and end) in % of download_s
#   sim_cpu_pct  the same for qorsim
#   gap_us       mean host time per acknowledged frame: from the end of a
#                module's answer on the bus to the start of the next frame
#                (from qorsim's frame log, so exact bus times); every frame
#                but the last (the end record), which end_ms shows alone
#   late_us      of that, how late qorsim began to hand the answer over
#                (its wake-up and the bus's handling; "stats deliver")
#   send_us      of that, qorsim's send of the answer (on loopback the copy
#                and the wake-up of the sleeping qorflash)
#   host_us      the rest: qorflash waking up, reading, deciding and sending
#                until its frame is in qorsim's socket
#   end_ms       the same gap before the end record: the answers' quiet
#                time that keeps a late second answer to the frame before
#                from passing for the end record's own, once per download
#   ratio_wo_end bus_s / (download_s - end_ms): the ratio of the frames that
#                are paid per frame
# The module's own processing times are set to 0 so the bus is the floor.
#
# Then a script benchmark: 30,000 comment lines and a WAIT 10, its wall
# time and qorflash's CPU seconds.
#
# Usage: tools/bench-download.sh [RATE...] [--no-script] [--families]
#                                 [--against REF] [--rounds N]
# --families runs each rate once for every interface kind that reaches
# qorsim (0, 1, 2, 3, 5, 8, 10) with a kind column and a wait column (event:
# the family sleeps on the driver's receive event or its connection; poll:
# 1 ms steps), and first prints this machine's wake-up prices
# (build/bin/wake-cost).
# The stand-in reaches qorsim over its Unix-domain socket (qorsim --unix):
# packets stamped with their send time, as TCP segments are, at less work
# per frame for both programs, closer to a driver's own channel;
# BENCH_TRANSPORT=tcp takes TCP on loopback instead, as tests and Windows
# builds do (socketcand, kind 10, is TCP either way). BENCH_CPU=N runs
# qorsim and every qorflash on CPU N only. BENCH_ARGS adds arguments to each download's qorflash (for
# example "/INTERFACE 8" for the Vector family instead of PCAN-Basic).
# BENCH_WRAP="strace -c -o FILE" runs each download's qorflash under that
# command (figures are then slower, the system call counts are the point);
# SIM_WRAP does the same for qorsim.
# What the machine itself charges for the hand-overs behind gap_us (a
# system call, a timed sleep, waking a sleeping process):
# build/bin/wake-cost, from tools/wake-cost.cpp, made by the normal build.
#
# --against REF compares two builds in one run: REF is a build folder (with
# bin/qorflash, bin/qorsim and lib/) or a commit, which is exported with
# git archive into BUILD_DIR/against/<commit>/src and built beside it in
# .../build (RelWithDebInfo, kept for the next run). Each build runs with
# its own qorsim and stand-in libraries (an older stand-in may not speak the
# newer simulator's socket), on the same bus configuration and transport.
# Every rate is downloaded by both builds in each of --rounds N rounds
# (default 5), the order of the two swapped from round to round so that a
# machine getting busier or quieter does not favour one of them; every run
# is printed, then per rate the median of each figure for both builds and
# new/ref of the medians. BENCH_JOBS bounds the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
against=""
rounds=""
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --against) [ $# -ge 2 ] || { echo "--against needs a commit or a build folder" >&2; exit 2; }
               against=$2; shift 2 ;;
    --rounds) [ $# -ge 2 ] && [ "$2" -ge 1 ] 2>/dev/null || { echo "--rounds needs a number of at least 1" >&2; exit 2; }
              rounds=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
targets=(qorflash qorsim pcanbasic_standin)
case " ${args[*]-} " in
  *" --families "*)
    targets+=(pcan_usb_standin pcan_pci_standin canapi2_standin sontheim_standin vxlapi_standin) ;;
esac
# Whether build folder $1 holds everything the run needs.
has_targets() {
  [ -x "$1/bin/qorflash" ] && [ -x "$1/bin/qorsim" ] || return 1
  for t in "${targets[@]}"; do
    case $t in *_standin) ls "$1"/lib/lib"${t%_standin}"*.so >/dev/null 2>&1 || return 1 ;; esac
  done
}
if ! has_targets "$build" || [ ! -x "$build/bin/wake-cost" ]; then
  [ -e "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$jobs" --target "${targets[@]}" wake-cost >/dev/null
fi
ref_build=""
ref_name=""
if [ -n "$against" ]; then
  if [ -d "$against" ] && [ -x "$against/bin/qorflash" ]; then
    ref_build=$against
    ref_name="build folder $against"
    has_targets "$ref_build" || { echo "$against lacks qorsim or a stand-in this run needs" >&2; exit 2; }
  else
    sha=$(git rev-parse --verify --quiet "$against^{commit}") ||
      { echo "--against $against: neither a build folder nor a commit" >&2; exit 2; }
    ref_root=$build/against/${sha:0:12}
    ref_build=$ref_root/build
    ref_name="commit ${sha:0:12} ($(git log -1 --format=%cs "$sha"))"
    if ! has_targets "$ref_build"; then
      echo "building $ref_name in $ref_build ..." >&2
      rm -rf "$ref_root/src"
      mkdir -p "$ref_root/src"
      git archive "$sha" | tar -x -C "$ref_root/src"
      launcher=()
      command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
      cmake -S "$ref_root/src" -B "$ref_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
      cmake --build "$ref_build" -j "$jobs" --target "${targets[@]}" >/dev/null
    fi
  fi
  new_name="$(git rev-parse --short=12 HEAD)$(git diff --quiet HEAD -- src sim 2>/dev/null || echo ' with uncommitted changes')"
  export BENCH_NEW_NAME="$new_name" BENCH_REF_NAME="$ref_name"
fi
exec python3 - "$build" "$ref_build" "$rounds" "${args[@]}" <<'PY'
import os, signal, socket, subprocess, sys, tempfile, time

build = os.path.abspath(sys.argv[1])
ref_build = os.path.abspath(sys.argv[2]) if sys.argv[2] else None
rounds = int(sys.argv[3]) if sys.argv[3] else (5 if ref_build else 1)
args = sys.argv[4:]
with_script = "--no-script" not in args
families = "--families" in args
rates = [a for a in args if a not in ("--no-script", "--families")] or ["125k", "500k", "1000k"]
work = tempfile.mkdtemp(prefix="qorbench-")
tick = os.sysconf("SC_CLK_TCK")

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

def cpu_s(pid):
    """User + system CPU seconds of a running process."""
    with open("/proc/%d/stat" % pid) as f:
        rest = f.read().rsplit(")", 1)[1].split()
    return (int(rest[11]) + int(rest[12])) / tick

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

def frame_bits(ident, extended, data):
    """A data frame's length on the wire, as qorsim counts it."""
    bits = [0]
    def push(v, n):
        bits.extend((v >> i) & 1 for i in range(n - 1, -1, -1))
    if extended:
        push((ident >> 18) & 0x7FF, 11); bits += [1, 1]; push(ident & 0x3FFFF, 18); bits += [0, 0, 0]
    else:
        push(ident & 0x7FF, 11); bits += [0, 0, 0]
    push(len(data), 4)
    for b in data:
        push(b, 8)
    crc = 0
    for b in bits:
        nxt = b ^ ((crc >> 14) & 1)
        crc = (crc << 1) & 0x7FFF
        if nxt:
            crc ^= 0x4599
    push(crc, 15)
    stuff, last, run = 0, bits[0], 1
    for b in bits[1:]:
        if b == last:
            run += 1
            if run == 5:
                stuff += 1; last = 1 - last; run = 1
        else:
            last, run = b, 1
    return len(bits) + stuff + 13

def mean_gap_us(log_path, bitrate):
    """From the frame log's bus times, the time from the end of an answer
    (1FFFFFF2) to the start of the next program-data frame (1FFFFFF3): the
    mean over every frame but the download's last, and the last one's alone.
    Before its last frame (the end record) a download waits until the
    answers have been quiet for a while, so that a late second answer to the
    frame before cannot pass for the end record's own: a wait of the whole
    download, which in a mean per frame would look like a cost of every
    frame."""
    gaps, answer_end = [], None
    for line in open(log_path):
        stamp, _, frame = line.split()
        t = float(stamp.strip("()"))
        ident, _, data = frame.partition("#")
        if ident == "1FFFFFF2":
            answer_end = t
        elif ident == "1FFFFFF3" and answer_end is not None:
            payload = bytes.fromhex(data)
            start = t - frame_bits(int(ident, 16), True, payload) / bitrate
            gaps.append(start - answer_end)
            answer_end = None
    if len(gaps) < 2:
        return float("nan"), float("nan")
    return 1e6 * sum(gaps[:-1]) / (len(gaps) - 1), 1e3 * gaps[-1]

use_unix = os.environ.get("BENCH_TRANSPORT", "unix") != "tcp"
# BENCH_CPU=N: qorsim and qorflash share CPU N, so qorsim's hand-over of an
# answer wakes qorflash on its own CPU rather than another one's.
if os.environ.get("BENCH_CPU"):
    os.sched_setaffinity(0, {int(os.environ["BENCH_CPU"])})

def start_sim(b, cfg, name, log=None):
    portfile = os.path.join(work, "port-%s" % name)
    argv = [os.path.join(b, "bin", "qorsim"), "--listen", "127.0.0.1:0", "--port-file", portfile,
            "--config", cfg]
    if log:
        argv += ["--log", log]
    if use_unix:
        argv += ["--unix", os.path.join(work, "sock-%s" % name)]
    # A session of its own: stopping it reaches qorsim under a SIM_WRAP too.
    sim = subprocess.Popen(os.environ.get("SIM_WRAP", "").split() + argv, stderr=subprocess.DEVNULL,
                           start_new_session=True)
    for _ in range(200):
        if os.path.exists(portfile) and open(portfile).read().strip():
            break
        time.sleep(0.02)
    return sim, int(open(portfile).read())

def bus_address(port, name):
    return "unix:" + os.path.join(work, "sock-%s" % name) if use_unix else "127.0.0.1:%d" % port

def sim_pid(sim):
    """qorsim's own process: the wrapper's child under a SIM_WRAP."""
    if not os.environ.get("SIM_WRAP"):
        return sim.pid
    for _ in range(100):
        try:
            kids = open("/proc/%d/task/%d/children" % (sim.pid, sim.pid)).read().split()
            if kids:
                return int(kids[0])
        except OSError:
            pass
        time.sleep(0.02)
    return sim.pid

def stop_sim(sim):
    os.killpg(sim.pid, signal.SIGTERM)
    sim.wait()

bitrates = {"125k": 125000, "500k": 500000, "1000k": 1000000}

# Interface kind -> how its family waits for a frame with the stand-ins:
# "event" where it sleeps on the driver's receive event (PCAN-Basic, the
# light drivers, API2, Vector's notification) or on its connection
# (Sontheim's canRead, socketcand's socket); "poll" where it sleeps in 1 ms
# steps.
kinds = {"0": "event", "1": "event", "2": "event", "3": "event", "5": "event", "8": "event",
         "10": "event"}
not_measured = {"9": "SocketCAN needs a vcan device: only inside the user-mode kernel "
                     "(tools/kernel-can.sh), whose timing is not this machine's"}

def kind_args(kind, port, name):
    """qorflash's arguments and environment for interface kind."""
    if kind == "5":
        return [], {}
    if kind == "1":
        registry = os.path.join(work, "registry-%s.txt" % name)
        open(registry, "w").write("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\PCAN_USB\\"
                                  "Net1=BenchNet,1,0x001C,10,0\n")
        return (["/INTERFACE", "1", "/DEVICENAME", "PCAN_USB", "/NETNAME", "BenchNet"],
                {"QOR_REGISTRY_FILE": registry})
    if kind == "10":
        return ["/INTERFACE", "10", "/CANSERVER", "127.0.0.1:%d" % port], {}
    return ["/INTERFACE", kind], {}

FIGURES = ("download_s", "bus_s", "ratio", "cpu_pct", "sim_cpu_pct", "gap_us", "late_us", "send_us",
           "host_us", "end_ms", "ratio_wo_end")

def download(b, label, rate, kind, n):
    """One download of the image by build folder b: its figures, or the
    text of the failure."""
    cfg = os.path.join(work, "bus-%s.ini" % rate)
    open(cfg, "w").write(
        "[bus]\nbitrate = %s\ntiming = on\n[module bench]\nserial = 4711\nanswer_delay_us = 0\n"
        "erase_ms = 0\nprogram_us_per_byte = 0\n" % rate)
    name = "%s-%s-%d" % (rate if kind is None else "%s-kind%s" % (rate, kind), label, n)
    log = os.path.join(work, "frames-%s.log" % name)
    sim, port = start_sim(b, cfg, name, log)
    try:
        sim_process = sim_pid(sim)
        env = dict(os.environ, QORSIM=bus_address(port, name), LD_LIBRARY_PATH=os.path.join(b, "lib"))
        extra, extra_env = kind_args(kind, port, name) if kind is not None else ([], {})
        env.update(extra_env)
        wrap = os.environ.get("BENCH_WRAP", "").split()
        flasher = subprocess.Popen(wrap + [os.path.join(b, "bin", "qorflash"), "/S19_FILE", s19,
                                           "/BAUDRATE", rate, "/IGNORE_MODULE_CHECK", "/LNGID", "2"]
                                   + extra + os.environ.get("BENCH_ARGS", "").split(),
                                   stdout=subprocess.PIPE, env=env)
        out, t_start, t_end, deliver = b"", None, None, None
        while True:
            ch = flasher.stdout.read(1)
            if not ch:
                break
            out += ch
            if t_start is None and out.endswith(b"Download started..."):
                command(port, "stats reset")
                command(port, "stats deliver reset")
                t_start = time.monotonic()
                cpu0, sim_cpu0 = cpu_s(flasher.pid), cpu_s(sim_process)
            if t_end is None and out.endswith(b"] 100%"):
                t_end = time.monotonic()
                cpu1, sim_cpu1 = cpu_s(flasher.pid), cpu_s(sim_process)
                stats = command(port, "stats")
                d = command(port, "stats deliver")
                if len(d) == 5 and d[1] == "deliver" and int(d[2]) > 0:
                    deliver = (int(d[3]) / 1000, int(d[4]) / 1000)
        _, status, usage = os.wait4(flasher.pid, 0)
    finally:
        stop_sim(sim)
    if t_start is None or t_end is None or os.waitstatus_to_exitcode(status) != 0:
        return "download failed:\n%s" % out.decode(errors="replace")[-3000:]
    wall = t_end - t_start
    bus = int(stats[2]) / 1e6
    gap, end_ms = mean_gap_us(log, bitrates.get(rate, 125000))
    nan = float("nan")
    late, send = deliver if deliver else (nan, nan)
    return {"download_s": wall, "bus_s": bus, "ratio": bus / wall, "cpu_pct": 100 * (cpu1 - cpu0) / wall,
            "sim_cpu_pct": 100 * (sim_cpu1 - sim_cpu0) / wall, "gap_us": gap, "late_us": late,
            "send_us": send, "host_us": gap - late - send, "end_ms": end_ms,
            "ratio_wo_end": bus / (wall - end_ms / 1e3)}

def script(b, label, n):
    """The script benchmark with build folder b: (wall_s, cpu_s), or the
    text of the failure."""
    cfg = os.path.join(work, "bus-script.ini")
    open(cfg, "w").write("[bus]\nbitrate = 125k\ntiming = on\n")
    name = "script-%s-%d" % (label, n)
    sim, port = start_sim(b, cfg, name)
    try:
        path = os.path.join(work, "comments.txt")
        if not os.path.exists(path):
            with open(path, "w", newline="") as f:
                for i in range(30000):
                    f.write("# comment line %d\r\n" % i)
                f.write("WAIT 10\r\n")
        env = dict(os.environ, QORSIM=bus_address(port, name), LD_LIBRARY_PATH=os.path.join(b, "lib"))
        t0 = time.monotonic()
        flasher = subprocess.Popen([os.path.join(b, "bin", "qorflash"), "/SCRIPT", path, "/LNGID", "2"],
                                   stdout=subprocess.PIPE, env=env, cwd=work)
        out = flasher.stdout.read()
        _, status, usage = os.wait4(flasher.pid, 0)
        wall = time.monotonic() - t0
    finally:
        stop_sim(sim)
    if os.waitstatus_to_exitcode(status) != 0 or b"Script successfully finished." not in out:
        return "script failed:\n%s" % out[-2000:].decode(errors="replace")
    return wall, usage.ru_utime + usage.ru_stime

def row(r):
    def f(key, fmt):
        return "-" if r[key] != r[key] else fmt % r[key]
    return "%10.3f %8.3f %6.3f %7.1f %11.1f %7.1f %7s %7s %7s %7s %12s" % (
        r["download_s"], r["bus_s"], r["ratio"], r["cpu_pct"], r["sim_cpu_pct"], r["gap_us"],
        f("late_us", "%.1f"), f("send_us", "%.1f"), f("host_us", "%.1f"), f("end_ms", "%.1f"),
        f("ratio_wo_end", "%.3f"))

def median(values):
    v = sorted(x for x in values if x == x)
    if not v:
        return float("nan")
    m = len(v) // 2
    return v[m] if len(v) % 2 else (v[m - 1] + v[m]) / 2

if families:
    wake = os.path.join(build, "bin", "wake-cost")
    print("wake-up prices of this machine (tools/wake-cost):")
    sys.stdout.flush()
    subprocess.run([wake], check=False)
    print()
print("transport: %s%s" % ("unix (qorsim --unix)" if use_unix else "tcp",
                           ", both programs on CPU " + os.environ["BENCH_CPU"] if os.environ.get("BENCH_CPU") else ""))
builds = [("new", build)]
if ref_build:
    builds.append(("ref", ref_build))
    print("new: %s, %s" % (build, os.environ.get("BENCH_NEW_NAME", "")))
    print("ref: %s, %s" % (ref_build, os.environ.get("BENCH_REF_NAME", "")))
    print("%d rounds, the builds' order swapped every round" % rounds)
    load = os.getloadavg()
    print("load average before: %.1f %.1f %.1f" % load)
head = "%-6s %7s %10s %8s %6s %7s %11s %7s %7s %7s %7s %7s %12s" % (
    "rate", "bytes", "download_s", "bus_s", "ratio", "cpu_pct", "sim_cpu_pct", "gap_us", "late_us",
    "send_us", "host_us", "end_ms", "ratio_wo_end")
if families:
    head = "%-5s %-5s " % ("kind", "wait") + head
if ref_build or rounds > 1:
    head = "%-5s %-3s " % ("round", "of") + head
print(head)
sys.stdout.flush()
runs = [(rate, kind) for rate in rates for kind in (kinds if families else [None])]
failed = False
results = {}   # (rate, kind, label) -> [figures of each good run]
scripts = {}   # label -> [(wall_s, cpu_s)]
for n in range(1, rounds + 1):
    order = builds if n % 2 or len(builds) == 1 else builds[::-1]
    for rate, kind in runs:
        for label, b in order:
            r = download(b, label, rate, kind, n)
            prefix = "" if kind is None else "%-5s %-5s " % (kind, kinds[kind])
            if ref_build or rounds > 1:
                prefix = "%-5d %-3s " % (n, label) + prefix
            if isinstance(r, str):
                print("%s%-6s %s" % (prefix, rate, r))
                sys.stdout.flush()
                if not families and not ref_build and rounds == 1:
                    sys.exit(1)
                failed = True
                continue
            results.setdefault((rate, kind, label), []).append(r)
            print(prefix + "%-6s %7d " % (rate, image) + row(r))
            sys.stdout.flush()
    if with_script:
        for label, b in order:
            r = script(b, label, n)
            if isinstance(r, str):
                print(r)
                if not ref_build and rounds == 1:
                    sys.exit(1)
                failed = True
                continue
            scripts.setdefault(label, []).append(r)
            who = "" if not (ref_build or rounds > 1) else "round %d %s: " % (n, label)
            print("%sscript: 30000 comment lines + WAIT 10: wall_s %.3f cpu_s %.3f" % ((who,) + r))
            sys.stdout.flush()

if families:
    for kind, reason in not_measured.items():
        print("%-5s %-5s not measured: %s" % (kind, "-", reason))
    sys.stdout.flush()

if ref_build:
    print()
    print("load average after: %.1f %.1f %.1f" % os.getloadavg())
    print("medians of the rounds (new = this build, ref = the build compared against):")
    print("%-6s %-5s %-12s %10s %10s %8s %s" % ("rate", "kind", "figure", "new", "ref", "new/ref", "runs"))
    for rate, kind in runs:
        new_runs = results.get((rate, kind, "new"), [])
        ref_runs = results.get((rate, kind, "ref"), [])
        for key in FIGURES:
            mn = median(x[key] for x in new_runs)
            mr = median(x[key] for x in ref_runs)
            q = mn / mr if mr == mr and mn == mn and mr != 0 else float("nan")
            print("%-6s %-5s %-12s %10.3f %10.3f %8.3f %d/%d" % (
                rate, "-" if kind is None else kind, key, mn, mr, q, len(new_runs), len(ref_runs)))
    if with_script:
        for i, key in enumerate(("wall_s", "cpu_s")):
            mn = median(x[i] for x in scripts.get("new", []))
            mr = median(x[i] for x in scripts.get("ref", []))
            q = mn / mr if mr == mr and mn == mn and mr != 0 else float("nan")
            print("%-6s %-5s %-12s %10.3f %10.3f %8.3f %d/%d" % (
                "script", "-", key, mn, mr, q, len(scripts.get("new", [])), len(scripts.get("ref", []))))
if failed:
    sys.exit(1)
PY
