"""The in-process bench of the module's tests, laid out before the module first touches it: the
simulated meter on a port of the system's choosing, settling in 3 ms, and an instant link. Tests
that need another bench (faults, a slow link, a signal) run a child Python with its own."""

import os
import shutil
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402

STATE_DIR = tempfile.mkdtemp(prefix="aoc-python-tests-")
os.environ["VEXALIB_SIM_BENCH"] = "meter=0; meter-settle=3; link=instant"
os.environ["VEXALIB_SIM_STATE_DIR"] = STATE_DIR


def standard_error_of(action):
    """Runs `action` with this process's standard error descriptor, the one the library writes on,
    sent to a file, then writes what came there on to where the descriptor went before; returns
    that text."""
    sys.stderr.flush()
    kept = os.dup(2)
    with tempfile.TemporaryFile() as caught:
        os.dup2(caught.fileno(), 2)
        try:
            action()
        finally:
            os.dup2(kept, 2)
            os.close(kept)
        caught.seek(0)
        said = caught.read()
    os.write(2, said)
    return said.decode(errors="replace")


def start_the_meter():
    """Starts the bench's meter and returns its port. The library starts it at the first connection
    to a system, on the port the system picks for `meter=0`, and names that port on standard error
    when VEXALIB_SIM_VERBOSE asks (asked only meanwhile: the `aoc` programs the tests run inherit
    the environment). The meter then holds its port for the process's life, so no other process
    can take it. It is started here, before any test, because pytest moves the standard error
    descriptor to files of its own around each test."""
    import aoc

    def connect_once():
        with aoc.connect("SIM0"):
            pass

    verbose = os.environ.get("VEXALIB_SIM_VERBOSE")
    os.environ["VEXALIB_SIM_VERBOSE"] = "1"
    try:
        said = standard_error_of(connect_once)
    finally:
        if verbose is None:
            del os.environ["VEXALIB_SIM_VERBOSE"]
        else:
            os.environ["VEXALIB_SIM_VERBOSE"] = verbose
    port = support.announced_meter_port(said)
    assert port is not None, f"the simulated meter did not say where it listens:\n{said}"
    return port


METER_PORT = start_the_meter()


def pytest_sessionfinish(session, exitstatus):
    shutil.rmtree(STATE_DIR, ignore_errors=True)


@pytest.fixture
def meter_port():
    return METER_PORT


@pytest.fixture
def bench_state():
    """The state folder of the in-process bench."""
    return STATE_DIR
