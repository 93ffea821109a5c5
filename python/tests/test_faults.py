"""Every exception of the tree from a real cause on a bench of its own: the synthesiser's faults
through the bench's fault modes, with the text the window's console shows; a failed store leaves
the default as it was."""

import json

import pytest

from support import Relay, run_python, state_file

REPORT = """
import json, aoc
try:
    {action}
    print(json.dumps({{"raised": None}}))
except aoc.Error as e:
    print(json.dumps({{"raised": type(e).__name__, "message": str(e)}}))
"""

STORE = "with aoc.connect('SIM0') as s: s.store(aoc.generate())"


@pytest.mark.parametrize("bench, action, raised, message", [
    ("none", "aoc.connect('SIM0')", "DeviceError", "no system at port 'SIM0' (systems found: none)"),
    ("fault=scan", "aoc.systems()", "DeviceError", "Simulated fault: scan"),
    ("fault=connect", "aoc.connect('SIM0')", "DeviceError", "Simulated fault: connect"),
    ("fault=tone", "aoc.connect('SIM0').tone(120, 40)", "DeviceError", "Simulated fault: tone"),
    ("fault=wiper", "aoc.connect('SIM0').set_rf()", "DeviceError", "Simulated fault: wiper"),
    ("fault=aomodels", "aoc.generate(model='VXD-TL110')", "DeviceError", "Simulated fault: aomodels"),
    ("fault=verify-fail:7; link=instant", STORE, "DeviceError", "Download/verify failed before store (verify_err=7)"),
    ("fault=start-download; link=instant", STORE, "DeviceError",
     "Download/verify failed before store (verify_err=None)"),
    ("fault=store; link=instant", STORE, "DeviceError", "Failed to store LUT as DEFAULT (Store() returned <0)."),
])
def test_the_synthesisers_faults_are_device_errors_with_the_consoles_text(tmp_path, bench, action, raised, message):
    done = run_python(REPORT.format(action=action), bench, tmp_path)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == {"raised": raised, "message": message}
    assert state_file(tmp_path) is None  # nothing was stored


def test_a_faulty_amplifier_ends_the_calibration_as_a_device_error(tmp_path):
    with Relay() as meter:
        code = f"""
import json, aoc
with aoc.connect("SIM0") as system:
    try:
        aoc.flatten(aoc.generate(), system, meter="{meter.address}", settle_ms=6)
    except aoc.DeviceError as e:
        print(json.dumps({{"message": str(e), "connected": system.connected}}))
"""
        done = run_python(code, "meter-settle=3; fault=amplifier", tmp_path, meter=meter)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == {"message": "Simulated fault: amplifier", "connected": True}
