"""Sessions: the file the window and `aoc` read and write, bit for bit; the value rules of the
points and settings; generate as the Setup tab does."""

import math
import random

import numpy as np
import pytest

import aoc
from support import aoc_program

# Doubles whose shortest decimal text is long, or which a careless writer loses.
AWKWARD = [0.1 + 0.2, 1 / 3, 5e-324, 2.2250738585072014e-308, 99.99999999999999, 1e-7, 100.0, 0.0]


def random_session(seed, count=None):
    rng = random.Random(seed)
    count = count or rng.randint(2, 40)
    freqs = [rng.uniform(1.0, 499.0) for _ in range(count)]
    ampls = [rng.choice(AWKWARD) if rng.random() < 0.3 else rng.uniform(0.0, 100.0) for _ in range(count)]
    phases = [rng.choice([-0.0, 540.0, -719.5, 1 / 7]) if rng.random() < 0.3 else rng.uniform(-720, 720)
              for _ in range(count)]
    s = aoc.Session()
    s.points = np.column_stack([freqs, ampls, phases])
    s.amp_style = rng.choice(aoc.STYLES)
    s.phase_style = rng.choice(aoc.STYLES)
    s.f_min_mhz = rng.uniform(1, 10000)
    s.f_max_mhz = rng.uniform(1, 10000)
    s.lut_points = rng.randint(8, 4096)
    s.start_ampl_pct = rng.uniform(0, 100)
    s.wavelength_nm = rng.uniform(0.1, 20000)
    s.dds_pct, s.ch1_pct, s.ch2_pct = (rng.uniform(0, 100) for _ in range(3))
    s.sync_wipers = rng.random() < 0.5
    s.store_timeout_s = rng.uniform(5, 600)
    s.note = rng.choice(["", "bench 3, λ = 1064 nm", 'quote " and \\ backslash', "ünïcödé\nsecond line"])
    return s


def same_bits(a, b):
    return a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("seed", range(6))
def test_a_session_written_from_python_reads_back_bit_for_bit(tmp_path, seed):
    s = random_session(seed)
    path = tmp_path / "s.aocsession"
    s.save(path)
    back = aoc.Session.open(str(path))
    assert back == s
    assert same_bits(back.points, s.points)
    assert (back.amp_style, back.phase_style, back.note) == (s.amp_style, s.phase_style, s.note)
    # Written again, the file is the same bytes.
    again = tmp_path / "again.aocsession"
    back.save(again)
    assert again.read_bytes() == path.read_bytes()


@pytest.mark.parametrize("args", [
    [],
    ["--fmin", "80", "--fmax", "120", "--points", "33", "--ampl", "45.5", "--model", "VXD-TL110",
     "--wavelength", "1064"],
])
def test_sessions_of_aoc_generate_are_what_generate_makes_and_survive_python(tmp_path, args):
    path = tmp_path / "generated.aocsession"
    aoc_program("generate", *args, "-o", path)
    opened = aoc.Session.open(path)
    options = dict(zip(args[::2], args[1::2]))
    made = aoc.generate(float(options.get("--fmin", 100)), float(options.get("--fmax", 140)),
                        points=int(options.get("--points", 16)),
                        start_amp=float(options.get("--ampl", 60)),
                        model=options.get("--model", "None"),
                        wavelength_nm=float(options.get("--wavelength", 532)))
    assert made == opened
    copy = tmp_path / "copy.aocsession"
    opened.save(copy)
    assert copy.read_bytes() == path.read_bytes()


def test_generate_seeds_the_models_phases_and_keeps_the_ends_at_zero():
    plain = aoc.generate(80, 120, points=9)
    seeded = aoc.generate(80, 120, points=9, model="VXD-TL110", wavelength_nm=1064)
    np.testing.assert_array_equal(plain.points[:, 0], np.linspace(80, 120, 9))
    np.testing.assert_array_equal(plain.points[:, 1], [0] + [60] * 7 + [0])
    assert not plain.points[:, 2].any()
    assert seeded.points[:, 2].any()
    assert (seeded.ao_model, seeded.wavelength_nm, seeded.lut_points) == ("VXD-TL110", 1064, 9)


@pytest.mark.parametrize("kwargs, message", [
    (dict(fmin=0.5), "setup.f_min_mhz: 0.5 is outside 1.0 to 10000.0"),
    (dict(points=7), "setup.lut_points: 7.0 is outside 8.0 to 4096.0"),
    (dict(start_amp=101), "setup.start_ampl_pct: 101.0 is outside 0.0 to 100.0"),
    (dict(wavelength_nm=math.nan), "setup.wavelength_nm: nan is not a finite number"),
    (dict(model="VXD-NOPE"), "setup.ao_model: unknown AO model 'VXD-NOPE'"),
])
def test_generate_refuses_what_the_setup_tab_refuses(kwargs, message):
    with pytest.raises(ValueError) as raised:
        aoc.generate(**kwargs)
    assert str(raised.value) == message


@pytest.mark.parametrize("row, column, value, message", [
    (2, 1, math.nan, "points[2].ampl_pct: nan is not a finite number"),
    (0, 1, 100.5, "points[0].ampl_pct: 100.5 is outside 0.0 to 100.0"),
    (3, 1, -1e-9, "points[3].ampl_pct: -1e-09 is outside 0.0 to 100.0"),
    (5, 0, -0.25, "points[5].f_mhz: -0.25 is below 0.0"),
    (1, 0, math.inf, "points[1].f_mhz: inf is not a finite number"),
    (4, 2, -math.inf, "points[4].phase_deg: -inf is not a finite number"),
])
def test_points_out_of_the_value_rules_are_refused_naming_row_and_column(row, column, value, message):
    s = aoc.generate()
    before = s.points
    changed = s.points.copy()
    changed[row, column] = value
    with pytest.raises(ValueError) as raised:
        s.points = changed
    assert str(raised.value) == message
    assert same_bits(s.points, before)


def test_points_take_any_shape_of_n_by_3_and_nothing_else():
    s = aoc.generate()
    # Unsorted, beyond a turn: kept as given; a negative zero is kept as the file keeps it, 0.
    s.points = [[100.0, 10.0, 720.0], [90.0, 0.0, -0.0]]
    assert same_bits(s.points, np.array([[100.0, 10.0, 720.0], [90.0, 0.0, 0.0]]))
    s.points = []
    assert s.points.shape == (0, 3)
    with pytest.raises(ValueError, match=r"\(N, 3\) array .* not of shape \(2, 2\)"):
        s.points = [[1.0, 2.0], [3.0, 4.0]]
    with pytest.raises(ValueError, match="points: 4097 points, at most 4096"):
        s.points = np.tile([100.0, 50.0, 0.0], (4097, 1))


def test_points_are_a_read_only_copy():
    s = aoc.generate()
    points = s.points
    with pytest.raises(ValueError, match="read-only"):
        points[0, 1] = 50.0
    editable = points.copy()
    editable[0, 1] = 50.0
    assert s.points[0, 1] == 0.0
    s.points = editable
    assert s.points[0, 1] == 50.0


@pytest.mark.parametrize("name, value, message", [
    ("dds_pct", 100.5, "rf_drive.dds_pct: 100.5 is outside 0.0 to 100.0"),
    ("store_timeout_s", 4.0, "store.timeout_s: 4.0 is outside 5.0 to 600.0"),
    ("f_max_mhz", math.nan, "setup.f_max_mhz: nan is not a finite number"),
    ("amp_style", "Cubic", "unknown style 'Cubic' (styles: 'Spot', 'Step', 'Linear', 'Linear Extend', 'B-Spline')"),
    ("ao_model", "VXD-NOPE", "setup.ao_model: unknown AO model 'VXD-NOPE'"),
])
def test_settings_out_of_range_are_refused_and_leave_the_session(name, value, message):
    s = aoc.generate()
    before = s.copy()
    with pytest.raises(ValueError) as raised:
        setattr(s, name, value)
    assert str(raised.value) == message
    assert s == before


def test_session_file_errors_name_the_file_or_field_and_are_value_errors(tmp_path):
    missing = tmp_path / "missing.aocsession"
    with pytest.raises(aoc.SessionFileError, match=f"Could not open {missing}: No such file or directory"):
        aoc.Session.open(missing)

    path = tmp_path / "s.aocsession"
    aoc.generate().save(path)
    path.write_text(path.read_text().replace('"ampl_pct": 60', '"ampl_pct": 160', 1))
    with pytest.raises(ValueError, match=r"^points\[1\]\.ampl_pct: 160\.0 is outside 0\.0 to 100\.0$") as raised:
        aoc.Session.open(path)
    assert isinstance(raised.value, aoc.SessionFileError) and isinstance(raised.value, aoc.Error)

    path.write_text("not json")
    with pytest.raises(aoc.SessionFileError, match="not a JSON file"):
        aoc.Session.open(path)


def test_a_session_that_cannot_be_written_leaves_nothing_behind(tmp_path):
    s = aoc.generate()
    folder = tmp_path / "folder.aocsession"
    folder.mkdir()
    with pytest.raises(aoc.SessionFileError, match=f"Could not write {folder}"):
        s.save(folder)
    assert folder.is_dir() and not any(folder.iterdir())
    with pytest.raises(aoc.SessionFileError, match="Could not write"):
        s.save(tmp_path / "no-such-folder" / "s.aocsession")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["folder.aocsession"]
