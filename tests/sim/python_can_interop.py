"""python-can's socketcand interface joins qorsim, sends a frame to a second
python-can client and receives one back. Exit 77 (skipped) only when the
can module is not installed."""
import os
import subprocess
import sys
import tempfile
import time

from qorsim_port import wait_for_port

try:
    import can
except ImportError:
    print("SKIPPED: python3-can is not installed (tools/test.sh installs it)")
    sys.exit(77)


def main(qorsim):
    with tempfile.TemporaryDirectory() as tmp:
        port_file = os.path.join(tmp, "port")
        log = os.path.join(tmp, "bus.log")
        sim = subprocess.Popen([qorsim, "--listen", "127.0.0.1:0", "--port-file", port_file,
                                "--log", log])
        try:
            port = wait_for_port(port_file)
            a = can.Bus(interface="socketcand", channel="can0", host="127.0.0.1", port=port)
            b = can.Bus(interface="socketcand", channel="can0", host="127.0.0.1", port=port)
            try:
                a.send(can.Message(arbitration_id=0x1FFFFFF1, is_extended_id=True,
                                   data=[0x20, 0x10, 1, 2, 3, 4]))
                got = b.recv(timeout=30)
                assert got is not None, "no frame arrived at the second client"
                assert got.arbitration_id == 0x1FFFFFF1, hex(got.arbitration_id)
                assert bytes(got.data) == bytes([0x20, 0x10, 1, 2, 3, 4]), got.data
                b.send(can.Message(arbitration_id=0x7F2, is_extended_id=False, data=[0x21, 0x00]))
                back = a.recv(timeout=30)
                assert back is not None, "no answer arrived at the first client"
                assert back.arbitration_id == 0x7F2 and bytes(back.data) == b"\x21\x00", back
                assert a.recv(timeout=0.3) is None, "the sender got its own frame back"
            finally:
                a.shutdown()
                b.shutdown()
        finally:
            sim.terminate()
            sim.wait(timeout=60)
        lines = open(log).read().split()
        assert "1FFFFFF1#201001020304" in lines and "7F2#2100" in lines, lines
    print("python-can socketcand client sent and received through qorsim")


if __name__ == "__main__":
    main(sys.argv[1])
