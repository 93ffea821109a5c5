"""The in-process bench of the module's tests, laid out before the module first touches it: the
simulated meter on a free port, settling in 3 ms, and an instant link. Tests that need another
bench (faults, a slow link, a signal) run a child Python with its own."""

import os
import shutil
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402

METER_PORT = support.free_port()
STATE_DIR = tempfile.mkdtemp(prefix="aoc-python-tests-")
os.environ["VEXALIB_SIM_BENCH"] = f"meter={METER_PORT}; meter-settle=3; link=instant"
os.environ["VEXALIB_SIM_STATE_DIR"] = STATE_DIR


def pytest_sessionfinish(session, exitstatus):
    shutil.rmtree(STATE_DIR, ignore_errors=True)


@pytest.fixture
def meter_port():
    return METER_PORT


@pytest.fixture
def bench_state():
    """The state folder of the in-process bench."""
    return STATE_DIR
