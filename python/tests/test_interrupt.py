"""Ctrl+C in a child Python in the middle of a store over the slow link and of a calibration: it
raises KeyboardInterrupt within a second or so, after the run has cancelled as the window's Cancel
does: the tone cleared, the device's default unchanged."""

import json
import signal
import time

import pytest

from support import DARK_W, LIT_W, Relay, run_python, start_python, state_file


@pytest.fixture
def stored_default(tmp_path):
    """A state folder whose system holds a default already, and that default's bytes."""
    done = run_python("import aoc\nwith aoc.connect('SIM0') as s: s.store(aoc.generate(90, 130))",
                      "link=instant", tmp_path)
    assert done.returncode == 0, done.stderr
    assert state_file(tmp_path) is not None
    return tmp_path, state_file(tmp_path)


def interrupt(code, bench, state_dir, meter, cue, delay=0.0):
    """Runs `code` with the meter at `meter`'s address, sends SIGINT `delay` seconds after it prints
    `cue`; returns its status, the JSON line it printed after the interrupt, the seconds from the
    signal to that line, and its standard error."""
    child = start_python(code, bench, state_dir, meter)
    for line in child.stdout:
        if line.strip() == cue:
            break
    else:
        child.wait(timeout=30)
        raise AssertionError(f"the child never got to its cue:\n{child.err}")
    time.sleep(delay)
    child.send_signal(signal.SIGINT)
    signalled = time.monotonic()
    report = json.loads(child.stdout.readline())
    seconds = time.monotonic() - signalled
    child.wait(timeout=30)
    return child.returncode, report, seconds, child.err


@pytest.fixture
def meter():
    with Relay() as relay:
        yield relay


def test_ctrl_c_during_a_store_over_the_slow_link(stored_default, meter):
    state_dir, default = stored_default
    code = f"""
import json, aoc, support
with aoc.connect("SIM0") as system:
    lit = support.light_up(system, {meter.port})
    def progress(line):
        if line.endswith("StartDownload() -> True"):
            print("downloading", flush=True)
    try:
        system.store(aoc.generate(100, 140, model="VXD-TL110"), progress=progress)
    except KeyboardInterrupt:
        print(json.dumps({{"lit": lit, "after": support.meter_power({meter.port})}}), flush=True)
        raise
    print(json.dumps({{"stored": True}}), flush=True)
"""
    status, report, seconds, err = interrupt(code, "meter-settle=3; link=slow", state_dir, meter, "downloading")
    assert status == -signal.SIGINT, err
    assert err.rstrip().endswith("KeyboardInterrupt")
    assert report["lit"] > LIT_W and report["after"] < DARK_W
    # A phase of the slow link takes over 4 s: the store was cancelled, not waited for.
    assert seconds < 2.0
    assert state_file(state_dir) == default


def test_ctrl_c_during_a_calibration(stored_default, meter):
    # No callback: no Python code of the caller's runs during the calibration, so only the
    # module's own watch can see the signal. The run takes over ten seconds; the signal comes after one.
    state_dir, default = stored_default
    code = f"""
import json, aoc, support
with aoc.connect("SIM0") as system:
    print("measuring", flush=True)
    try:
        aoc.flatten(aoc.generate(), system, meter="{meter.address}", settle_ms=25)
    except KeyboardInterrupt:
        system.set_amplifier(True)  # whatever the run left, only a tone would light the beam
        print(json.dumps({{"after": support.meter_power({meter.port})}}), flush=True)
        raise
    print(json.dumps({{"flattened": True}}), flush=True)
"""
    status, report, seconds, err = interrupt(code, "meter-settle=3", state_dir, meter, "measuring", delay=1.0)
    assert status == -signal.SIGINT, err
    assert err.rstrip().endswith("KeyboardInterrupt")
    assert report["after"] < DARK_W
    assert seconds < 2.0
    assert state_file(state_dir) == default
