"""python-can's socketcand interface watches the bus while qorflash
downloads through its own socketcand connection (interface kind 10): the
watcher sees the SCAN request and every record the flasher sends, and the
module's flash ends equal to the file. Exit 77 (skipped) only when the can
module is not installed."""
import os
import subprocess
import sys
import tempfile
import threading
import time

from qorsim_port import wait_for_port

try:
    import can
except ImportError:
    print("SKIPPED: python3-can is not installed (tools/test.sh installs it)")
    sys.exit(77)


def srec(address, data):
    body = bytes([len(data) + 3, address >> 8, address & 0xFF]) + bytes(data)
    return "S1" + body.hex().upper() + "%02X" % (~sum(body) & 0xFF)



def program_data(seen):
    """The bytes of the program data frames seen, in order."""
    return b"".join(bytes(m.data) for m in list(seen)
                    if m.arbitration_id == 0x1FFFFFF3 and m.is_extended_id)


def main(qorsim, qorflash):
    lines = [srec(0x1900 + 16 * i, [(i * 16 + k) & 0xFF for k in range(16)]) for i in range(12)]
    with tempfile.TemporaryDirectory() as tmp:
        s19 = os.path.join(tmp, "app.s19")
        with open(s19, "w", newline="") as f:
            f.write("S00600004844521B\r\n" + "".join(l + "\r\n" for l in lines) + "S9030000FC\r\n")
        config = os.path.join(tmp, "bus.ini")
        with open(config, "w") as f:
            f.write("[bus]\nbitrate = 500k\n[module a]\nserial = 0x01000021\n")
        port_file = os.path.join(tmp, "port")
        dump = os.path.join(tmp, "dump")
        sim = subprocess.Popen([qorsim, "--listen", "127.0.0.1:0", "--port-file", port_file,
                                "--config", config, "--dump", dump])
        try:
            port = wait_for_port(port_file)
            watcher = can.Bus(interface="socketcand", channel="can0", host="127.0.0.1", port=port)
            seen = []
            done = threading.Event()

            def watch():
                while not done.is_set():
                    m = watcher.recv(timeout=0.1)
                    if m is not None:
                        seen.append(m)

            t = threading.Thread(target=watch)
            t.start()
            try:
                env = {k: v for k, v in os.environ.items()
                       if k not in ("LANG", "LC_ALL", "LC_CTYPE", "LD_LIBRARY_PATH", "QORSIM")}
                run = subprocess.run([qorflash, "/S19_FILE", s19, "/INTERFACE", "10", "/CANSERVER",
                                      "127.0.0.1:%d" % port, "/BAUDRATE", "500k", "/LNGID", "2"],
                                     capture_output=True, timeout=240, env=env)
                # The watcher reads on after the run until it has seen the
                # last record, however late a busy machine lets it.
                sent = b"".join(b"S1" + bytes.fromhex(l[2:]) for l in lines)
                deadline = time.time() + 60
                while run.returncode == 0 and time.time() < deadline and not program_data(seen).startswith(sent):
                    time.sleep(0.05)
            finally:
                done.set()
                t.join()
                watcher.shutdown()
            out = run.stdout.decode("utf-8", "replace")
            assert run.returncode == 0, out
            assert "Download successfully finished" in out, out
        finally:
            sim.terminate()
            sim.wait(timeout=60)
        scan = [m for m in seen if m.arbitration_id == 0x1FFFFFF1 and m.is_extended_id
                and bytes(m.data) == b"\x00\x00"]
        assert scan, "the watcher saw no SCAN request"
        program = program_data(seen)
        assert program.startswith(sent), (program[:64], sent[:64])
        flash = open(os.path.join(dump, "%d.flash.s19" % 0x01000021)).read().split()
        assert flash[:-1] == lines, (flash, lines)
    print("python-can watched the SCAN and all %d records of the download" % len(lines))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
