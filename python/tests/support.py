"""Helpers of the module's tests: child Python processes on a bench of their own, the simulated
meter read over its own socket (as a lab reads a LAN meter), the `aoc` program."""

import json
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# A reading below this is darkness (the simulated meter's dark noise is about 1 uW); a tone the
# tests play at the window's start-up levels gives tens of milliwatts.
DARK_W = 1e-4
LIT_W = 1e-3


def free_port():
    """A TCP port nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def meter_power(port):
    """One reading of the simulated power meter, in watts, after the drive has settled."""
    time.sleep(0.05)
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"MEAS:POW?\n")
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = s.recv(256)
            if not chunk:
                raise ConnectionError("the meter closed the link")
            reply += chunk
    return float(reply)


def light_up(system, port):
    """Plays a tone at the window's start-up levels with the amplifier on; returns the reading."""
    system.set_rf()
    system.set_amplifier(True)
    system.tone(120.0, 40.0)
    return meter_power(port)


def aoc_program(*args, check=True):
    """Runs the `aoc` program the build made; returns the finished process."""
    program = os.environ.get("AOC_PROGRAM")
    assert program, "AOC_PROGRAM is not set: run the tests through CTest (ctest -R python_module)"
    done = subprocess.run([program, *map(str, args)], capture_output=True, text=True, timeout=120)
    if check:
        assert done.returncode == 0, done.stderr
    return done


def child_env(bench, state_dir):
    env = dict(os.environ)
    env["VEXALIB_SIM_BENCH"] = bench
    env["VEXALIB_SIM_STATE_DIR"] = str(state_dir)
    env["PYTHONPATH"] = os.pathsep.join([HERE, env.get("PYTHONPATH", "")])
    return env


def run_python(code, bench, state_dir, timeout=120, cwd=None):
    """Runs `code` in a child Python on a bench of its own; returns the finished process."""
    return subprocess.run([sys.executable, "-c", code], env=child_env(bench, state_dir), cwd=cwd,
                          capture_output=True, text=True, timeout=timeout)


def start_python(code, bench, state_dir):
    """Starts `code` in a child Python on a bench of its own, its output as lines of text."""
    return subprocess.Popen([sys.executable, "-c", code], env=child_env(bench, state_dir),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def last_json(text):
    """The last line of `text` that is a JSON document."""
    for line in reversed(text.splitlines()):
        if line.startswith("{"):
            return json.loads(line)
    raise AssertionError(f"no JSON line in:\n{text}")


def state_file(state_dir, port="SIM0"):
    """The bytes of a simulated system's stored file system (None before its first store)."""
    path = os.path.join(str(state_dir), f"{port}.state")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()
