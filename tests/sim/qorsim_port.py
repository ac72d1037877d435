"""qorsim's port for the Python tests, from the file --port-file names."""
import os
import time


def wait_for_port(port_file):
    """qorsim's port, once its port file holds it (a minute at most: the
    machine may be busy)."""
    deadline = time.time() + 60
    while time.time() < deadline:
        if os.path.exists(port_file):
            text = open(port_file).read().strip()
            if text:
                return int(text)
        time.sleep(0.02)
    raise AssertionError("qorsim wrote no port file")
