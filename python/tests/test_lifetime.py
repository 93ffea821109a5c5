"""Lifetime: objects that outlive their system, a system used after it is closed or dropped, and two
threads on one system: clear exceptions, never a crash."""

import gc
import json

import pytest

import aoc
from support import DARK_W, LIT_W, light_up, meter_power, run_python


def test_results_outlive_their_system_and_a_closed_system_refuses_every_call(meter_port):
    session = aoc.generate(points=8)
    with aoc.connect("SIM0") as system:
        result = aoc.flatten(session, system, meter=f"tcp://127.0.0.1:{meter_port}", settle_ms=6)
    table = aoc.render(session)
    result.apply(session)  # the result, the session and the table need no system
    assert len(result.sweep) > 0 and len(table) == 1024

    calls = [lambda: system.tone(120, 40), system.clear_tone, lambda: system.set_amplifier(False),
             system.set_rf, lambda: system.store(table), lambda: aoc.flatten(session, system)]
    for call in calls:
        with pytest.raises(aoc.DeviceError, match="^SIM0 is disconnected: connect to it again$"):
            call()
    system.close()  # closing again does nothing
    assert not system.cancel()
    assert "closed" in repr(system)


def test_a_dropped_system_clears_its_tone_and_lets_go_of_the_device(meter_port):
    system = aoc.connect("SIM0")
    assert light_up(system, meter_port) > LIT_W
    del system
    gc.collect()
    with aoc.connect("SIM0") as again:  # the device is free again...
        again.set_amplifier(True)
        assert meter_power(meter_port) < DARK_W  # ...and its tone was cleared


def test_a_run_cannot_close_its_own_system_from_its_callback(meter_port):
    with aoc.connect("SIM0") as system:
        with pytest.raises(aoc.DeviceError, match="^SIM0 cannot be closed from within a store it runs$"):
            system.store(aoc.generate(), progress=lambda line: system.close())
        assert system.connected
        with pytest.raises(aoc.DeviceError, match="^SIM0 is busy: a store is running$"):
            system.store(aoc.generate(), progress=lambda line: system.tone(120, 40))


# A second thread works on the system while the first stores over the slow link.
TWO_THREADS = """
import json, threading, aoc
system = aoc.connect("SIM0")
started, outcome = threading.Event(), {}
def store():
    try:
        outcome["index"] = system.store(aoc.generate(), progress=lambda line: started.set())
    except aoc.Error as e:
        outcome["raised"] = [type(e).__name__, str(e)]
worker = threading.Thread(target=store)
worker.start()
assert started.wait(30)
report = {}
try:
    system.tone(120, 40)
except aoc.DeviceError as e:
    report["tone"] = str(e)
report["second store"] = None
try:
    system.store(aoc.generate())
except aoc.DeviceError as e:
    report["second store"] = str(e)
report["ACTION"] = ACTION()
worker.join(30)
report["worker"] = outcome
report["connected"] = system.connected
if system.connected:
    system.tone(120, 40)  # usable again once the store has ended
    system.close()
print(json.dumps(report))
"""


@pytest.mark.parametrize("action, returned, connected", [
    ("system.cancel", True, True),
    ("system.close", None, False),  # cancels the other thread's store and waits for its end
])
def test_two_threads_on_one_system(tmp_path, action, returned, connected):
    done = run_python(TWO_THREADS.replace("ACTION", action), "link=slow", tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["tone"] == report["second store"] == "SIM0 is busy: a store is running"
    assert report[action] is returned
    assert report["worker"] == {"raised": ["Cancelled", "Cancelled by operator."]}
    assert report["connected"] is connected
