"""Helpers of the module's tests: child Python processes on a bench of their own, the simulated
meter read over its own socket (as a lab reads a LAN meter) and reached through a relay at a port
the test holds, the `aoc` program."""

import json
import os
import re
import selectors
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# A reading below this is darkness (the simulated meter's dark noise is about 1 uW); a tone the
# tests play at the window's start-up levels gives tens of milliwatts.
DARK_W = 1e-4
LIT_W = 1e-3


_ANNOUNCED_METER = re.compile(r"vexalib: simulated power meter listening on 127\.0\.0\.1:([0-9]+)\n")


def announced_meter_port(text):
    """The port the library names when VEXALIB_SIM_VERBOSE asks it to say where its meter listens
    (None when `text` does not name one)."""
    said = _ANNOUNCED_METER.search(text)
    return int(said.group(1)) if said else None


class Relay:
    """A port on 127.0.0.1 that a test holds for as long as it needs it, every connection to it
    passed on, byte for byte both ways, to a server whose port is learnt later: the simulated meter
    a child binds on a port of the system's choosing (`meter=0`) and names. No port is taken by a
    probe, let go and handed to a child to bind again, where another test running beside could take
    it in between. Connections that come before the server is known wait for it."""

    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._target = None
        self._waiting = []  # connections made before the server was known
        self._peers = {}  # each passed-on socket and the one it feeds
        self._selector = selectors.DefaultSelector()
        self._selector.register(self._listener, selectors.EVENT_READ)
        self._wake, self._woken = socket.socketpair()
        self._selector.register(self._woken, selectors.EVENT_READ)
        self._stop = False
        self._thread = threading.Thread(target=self._serve, name="relay", daemon=True)
        self._thread.start()

    @property
    def address(self):
        return f"tcp://127.0.0.1:{self.port}"

    def pass_to(self, port):
        """Passes the connections from now on, and those that wait, to 127.0.0.1:`port`."""
        self._target = port
        self._wake.send(b"!")

    def close(self):
        self._stop = True
        self._wake.send(b"!")
        self._thread.join()
        for sock in [self._listener, self._wake, self._woken, *self._waiting, *self._peers]:
            sock.close()
        self._selector.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def _serve(self):
        while not self._stop:
            if self._target is not None:
                while self._waiting:
                    self._pass_on(self._waiting.pop(0))
            for key, _ in self._selector.select():
                if key.fileobj is self._listener:
                    self._waiting.append(self._listener.accept()[0])
                elif key.fileobj is self._woken:
                    self._woken.recv(256)
                elif key.fileobj in self._peers:  # not closed with its peer in this round
                    self._forward(key.fileobj)

    def _pass_on(self, client):
        try:
            server = socket.create_connection(("127.0.0.1", self._target))
        except OSError:  # the server refuses: so does the relay
            client.close()
            return
        self._peers[client], self._peers[server] = server, client
        self._selector.register(client, selectors.EVENT_READ)
        self._selector.register(server, selectors.EVENT_READ)

    def _forward(self, source):
        """Moves what one side has sent to the other; closes both once either side has ended."""
        peer = self._peers[source]
        try:
            chunk = source.recv(16384)
            if chunk:
                peer.sendall(chunk)
                return
        except OSError:
            pass
        for sock in (source, peer):
            self._selector.unregister(sock)
            del self._peers[sock]
            sock.close()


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


def child_env(bench, state_dir, meter):
    env = dict(os.environ)
    env["VEXALIB_SIM_BENCH"] = "; ".join(["meter=0", bench]) if meter else bench
    env["VEXALIB_SIM_STATE_DIR"] = str(state_dir)
    env["PYTHONPATH"] = os.pathsep.join([HERE, env.get("PYTHONPATH", "")])
    if meter:
        env["VEXALIB_SIM_VERBOSE"] = "1"
    else:
        env.pop("VEXALIB_SIM_VERBOSE", None)
    return env


class PythonChild(subprocess.Popen):
    """A child Python on a bench of its own, its standard output as lines of text. Its standard
    error is read as it comes, so that the meter's port reaches the relay while the child runs, and
    kept in `err` once the child has ended."""

    def __init__(self, code, bench, state_dir, meter=None, cwd=None):
        self._err_lines = []
        self._err_reader = None
        super().__init__([sys.executable, "-c", code], env=child_env(bench, state_dir, meter), cwd=cwd,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self._err_reader = threading.Thread(target=self._read_err, args=(meter,), daemon=True)
        self._err_reader.start()

    def _read_err(self, meter):
        for line in self.stderr:
            self._err_lines.append(line)
            if meter and (port := announced_meter_port(line)) is not None:
                meter.pass_to(port)

    def wait(self, timeout=None):
        status = super().wait(timeout)
        if self._err_reader:
            self._err_reader.join()
        return status

    @property
    def err(self):
        return "".join(self._err_lines)


def start_python(code, bench, state_dir, meter=None, cwd=None):
    """Starts `code` in a child Python on a bench of its own. With `meter`, a Relay, the child's
    simulated meter binds a port of the system's choosing and the relay passes its connections on
    to it: the child reaches the meter at `meter.address`."""
    return PythonChild(code, bench, state_dir, meter, cwd)


def run_python(code, bench, state_dir, timeout=120, cwd=None, meter=None):
    """Runs `code` as start_python() does; returns the finished process."""
    with start_python(code, bench, state_dir, meter, cwd) as child:
        out = []
        reader = threading.Thread(target=lambda: out.append(child.stdout.read()), daemon=True)
        reader.start()
        try:
            child.wait(timeout)
        except subprocess.TimeoutExpired:
            child.kill()
            raise
        reader.join()
        return subprocess.CompletedProcess(child.args, child.returncode, out[0], child.err)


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
