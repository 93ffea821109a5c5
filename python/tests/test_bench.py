"""The bench from Python, in this process: systems, connecting, tone and RF levels, store, and what
a `with` block leaves behind."""

import json

import pytest

import aoc
from support import DARK_W, LIT_W, aoc_program, light_up, meter_power, state_file


def test_systems_are_the_ones_aoc_list_finds():
    ours = [(s.port, s.model, s.simulated) for s in aoc.systems()]
    theirs = [(s["port"], s["model"], s["simulated"]) for s in json.loads(aoc_program("list", "--json").stdout)]
    assert ours == theirs == [("SIM0", "xRTU-4 (simulated)", True)]


def test_connecting_to_no_system_says_which_there_are():
    with pytest.raises(aoc.DeviceError, match=r"^no system at port 'SIM9' \(systems found: SIM0\)$"):
        aoc.connect("SIM9")


def test_tone_plays_at_the_levels_set_and_clear_tone_ends_it(meter_port):
    with aoc.connect("SIM0") as system:
        assert (system.port, system.connected) == ("SIM0", True)
        system.tone(120.0, 40.0)
        assert meter_power(meter_port) < DARK_W  # the amplifier is off
        assert light_up(system, meter_port) > LIT_W
        system.set_rf(dds_pct=0.0)
        assert meter_power(meter_port) < DARK_W
        system.set_rf()
        assert meter_power(meter_port) > LIT_W
        system.clear_tone()
        assert meter_power(meter_port) < DARK_W
        with pytest.raises(ValueError, match=r"rf_drive\.ch2_pct: 150\.0 is outside 0\.0 to 100\.0"):
            system.set_rf(ch2_pct=150.0)
        with pytest.raises(aoc.DeviceError, match="outside the range"):
            system.tone(900.0, 40.0)


def test_leaving_the_block_clears_the_tone_and_disconnects_also_on_an_exception(meter_port):
    with pytest.raises(KeyError):
        with aoc.connect("SIM0") as system:
            assert light_up(system, meter_port) > LIT_W
            raise KeyError("the experiment failed")
    assert not system.connected
    with aoc.connect("SIM0") as again:
        again.set_amplifier(True)  # the tone would light the beam again, had it been left on
        assert meter_power(meter_port) < DARK_W


def test_a_store_stores_the_default_and_reports_the_protocols_lines(bench_state, tmp_path):
    session = aoc.generate(model="VXD-TL110")
    before = state_file(bench_state)
    lines = []
    with aoc.connect("SIM0") as system:
        index = system.store(session, progress=lines.append)
    assert index >= 0
    assert lines[0] == "[Store] Store DEFAULT requested. name='LUTDFLT'"
    assert any(line.startswith("[LUT] Build table: size=1024") for line in lines)
    assert "[CTDL:GLOBAL] Download terminal event=40, params=(1024,)" in lines
    assert lines[-1] == f"[Store] \u2705 Stored LUT as DEFAULT startup table: 'LUTDFLT' (index={index})"
    assert state_file(bench_state) not in (None, before)

    # The same table from a Table and from a file: the same default.
    stored = state_file(bench_state)
    lut = tmp_path / "t.lut"
    aoc.write_lut(lut, aoc.render(session))
    with aoc.connect("SIM0") as system:
        system.store(aoc.render(session))
        assert state_file(bench_state) == stored
        system.store(lut, timeout_s=30)
        assert state_file(bench_state) == stored
        with pytest.raises(ValueError, match="timeout_s must be more than 0 seconds"):
            system.store(session, timeout_s=0)
        with pytest.raises(TypeError, match="progress must be callable or None"):
            system.store(session, progress="print")
