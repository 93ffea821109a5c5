"""Tables: render equals the file `aoc render` writes, LUT files in and out, and diff as `aoc diff`
compares."""

import json

import numpy as np
import pytest

import aoc
from support import aoc_program
from test_sessions import random_session


@pytest.mark.parametrize("seed", range(8))
def test_render_is_the_file_aoc_render_writes(tmp_path, seed):
    s = random_session(100 + seed)
    session_path = tmp_path / "s.aocsession"
    s.save(session_path)
    theirs = tmp_path / "aoc.lut"
    aoc_program("render", session_path, "-o", theirs)

    table = aoc.render(s)
    assert len(table) == 1024
    assert table == aoc.read_lut(theirs)
    ours = tmp_path / "python.lut"
    aoc.write_lut(ours, table)
    assert ours.read_bytes() == theirs.read_bytes()


def test_render_follows_the_sessions_points_and_styles():
    s = aoc.generate(100, 140, points=8)
    table = aoc.render(s)
    assert (table.lower_mhz, table.upper_mhz) == (100.0, 140.0)
    np.testing.assert_array_equal(table.freq_mhz, 100 + 40 * (np.arange(1024) / 1023))
    assert table.ampl_pct[0] == 0 and table.ampl_pct[-1] == 0 and table.ampl_pct[512] == 60
    # The table is rendered from the points in frequency order, whatever their order in the session.
    shuffled = s.copy()
    shuffled.points = s.points[::-1]
    assert aoc.render(shuffled) == table
    s.amp_style = "Step"
    assert aoc.render(s) != table


@pytest.mark.parametrize("lower, upper, entries", [
    (100.0, 140.0, 1024),
    (0.1 + 0.2, 499.99999999999994, 1024),
    (3.0, 300.0, 777),
    (123.456, 123.456, 5),
    (42.0, 60.0, 1),
])
def test_the_frequencies_are_the_librarys_bit_for_bit(tmp_path, lower, upper, entries):
    table = aoc.Table(lower, upper, np.zeros(entries), np.zeros(entries))
    aoc.write_lut(tmp_path / "t.lut", table)
    aoc_program("render", tmp_path / "t.lut", "--csv", "-o", tmp_path / "t.csv")
    theirs = np.loadtxt(tmp_path / "t.csv", delimiter=",", skiprows=1, usecols=1, ndmin=1)
    assert table.freq_mhz.tobytes() == theirs.tobytes()


def test_a_session_without_points_has_no_table():
    with pytest.raises(ValueError, match="^No points$"):
        aoc.render(aoc.Session())


def test_the_arrays_are_read_only_views_of_one_copy():
    table = aoc.render(aoc.generate())
    rows = [table.freq_mhz, table.ampl_pct, table.phase_deg]
    base = rows[0].base
    assert base is not None and base.shape == (3, 1024)
    assert all(r.base is base and not r.flags.writeable for r in rows)
    assert table.ampl_pct.base is base  # asked again: no new copy
    with pytest.raises(ValueError, match="read-only"):
        table.ampl_pct[0] = 1.0


def test_a_table_made_from_arrays_round_trips_through_a_lut_file(tmp_path):
    rng = np.random.default_rng(7)
    ampl, phase = rng.uniform(0, 100, 1024), rng.uniform(-180, 180, 1024)
    table = aoc.Table(60.0, 140.0, ampl, phase)
    np.testing.assert_array_equal(table.ampl_pct, ampl)
    path = tmp_path / "t.lut"
    aoc.write_lut(path, table)
    back = aoc.read_lut(path)
    assert back == table
    assert back.phase_deg.tobytes() == phase.tobytes()


@pytest.mark.parametrize("args, message", [
    ((100.0, 140.0, [1.0, 2.0], [0.0]), "ampl_pct has 2 entries and phase_deg 1"),
    ((100.0, 140.0, [], []), "a table needs at least one entry"),
    ((100.0, 140.0, [1.0, float("nan")], [0.0, 0.0]), "entry 1 is not a finite number"),
    ((100.0, float("inf"), [1.0], [0.0]), "the frequency span must be finite"),
    # What a LUT file cannot hold: a store would play the device's clamp of it as a success.
    ((100.0, 140.0, [50.0, 150.0], [0.0, 0.0]), r"entry 1: amplitude 150.0 is outside 0 to 100 %"),
    ((100.0, 140.0, [-5.0, 50.0], [0.0, 0.0]), r"entry 0: amplitude -5.0 is outside 0 to 100 %"),
    ((100.0, 140.0, [100.000001], [0.0]), r"entry 0: amplitude 100.000001 is outside 0 to 100 %"),
    ((140.0, 100.0, [1.0], [0.0]), "lower_mhz 140.0 is above upper_mhz 100.0"),
    ((100.0, 140.0, np.zeros(2**20 + 1), np.zeros(2**20 + 1)), "1048577 entries: a table holds at most 1048576"),
])
def test_tables_that_cannot_be_are_refused(args, message):
    with pytest.raises(ValueError, match=message):
        aoc.Table(*args)


def test_lut_file_errors_say_why_and_write_nothing(tmp_path):
    with pytest.raises(aoc.LutFileError):
        aoc.read_lut(tmp_path / "missing.lut")
    path = tmp_path / "t.lut"
    aoc.write_lut(path, aoc.render(aoc.generate()))
    damaged = bytearray(path.read_bytes())
    damaged[100] ^= 0xFF
    path.write_bytes(bytes(damaged))
    with pytest.raises(aoc.LutFileError, match="checksum"):
        aoc.read_lut(path)

    target = tmp_path / "no-such-folder" / "t.lut"
    with pytest.raises(aoc.LutFileError,
                       match=f"^{target}: Export returned False \\(No such file or directory\\)$"):
        aoc.write_lut(target, aoc.render(aoc.generate()))
    assert not target.parent.exists()


def shifted(table, entry=0, ampl=0.0, phase=0.0):
    a, p = table.ampl_pct.copy(), table.phase_deg.copy()
    a[entry] += ampl
    p[entry] += phase
    return aoc.Table(table.lower_mhz, table.upper_mhz, a, p)


@pytest.mark.parametrize("change, tolerances, differing", [
    (dict(), dict(), 0),
    (dict(entry=300, ampl=0.5), dict(amp_tol=0.4), 1),
    (dict(entry=300, ampl=0.5), dict(amp_tol=0.6), 0),
    (dict(entry=7, phase=360.0), dict(), 0),          # a whole turn apart is the same phase
    (dict(entry=7, phase=361.0), dict(phase_tol=0.5), 1),
])
def test_diff_compares_entry_by_entry_within_the_tolerances(change, tolerances, differing):
    a = aoc.render(aoc.generate(model="VXD-TL110"))
    b = shifted(a, **change)
    d = aoc.diff(a, b, **tolerances)
    assert (bool(d), d.same_shape, d.entries, d.differing) == (differing > 0, True, 1024, differing)
    largest = d.amplitude if change.get("ampl") else d.phase
    if differing or change.get("ampl"):
        assert (largest.index, largest.freq_mhz) == (change["entry"], a.freq_mhz[change["entry"]])
    else:
        assert largest.value < 1e-9


def test_diff_gives_what_aoc_diff_gives(tmp_path):
    a = aoc.render(aoc.generate(model="VXD-TL110"))
    b = shifted(shifted(a, 10, ampl=0.25), 900, phase=-2.5)
    aoc.write_lut(tmp_path / "a.lut", a)
    aoc.write_lut(tmp_path / "b.lut", b)
    theirs = json.loads(aoc_program("diff", "--json", "--amp-tol", "0.1", tmp_path / "a.lut",
                                    tmp_path / "b.lut", check=False).stdout)
    ours = aoc.diff(tmp_path / "a.lut", str(tmp_path / "b.lut"), amp_tol=0.1)
    assert theirs["differing"] == ours.differing == 2
    for name, largest in (("max_amplitude_diff", ours.amplitude), ("max_phase_diff", ours.phase)):
        assert theirs[name] == {"value": largest.value, "index": largest.index, "freq_mhz": largest.freq_mhz}

    other_span = aoc.Table(a.lower_mhz, 150.0, a.ampl_pct, a.phase_deg)
    d = aoc.diff(a, other_span)
    assert d and not d.same_shape and d.amplitude is None
    with pytest.raises(ValueError, match="tolerances cannot be negative"):
        aoc.diff(a, b, phase_tol=-1)
