"""Measure and flatten, and the flatness check, from Python on the simulated bench's meter, reached
over TCP like a LAN meter; and a recorded sweep flattened without hardware."""

import math
import re

import numpy as np
import pytest

import aoc
from support import DARK_W, meter_power


def meter(port):
    return f"tcp://127.0.0.1:{port}"


def cancelling_at_a_third(system):
    """A progress callback that cancels the system's run a third of the way, as another thread would."""
    def progress(fraction, _):
        if fraction > 0.3:
            assert system.cancel()
    return progress


@pytest.fixture(scope="module")
def flattened():
    """One 16-point run, shared by the tests that read its result."""
    port = __import__("conftest").METER_PORT
    session = aoc.generate(model="VXD-TL110")
    progress, lines = [], []
    with aoc.connect("SIM0") as system:
        result = aoc.flatten(session, system, meter=meter(port), settle_ms=6,
                             progress=lambda f, left: progress.append((f, left)), log=lines.append)
    return session, result, progress, lines


def test_flatten_makes_the_points_even(flattened):
    session, result, _, _ = flattened
    assert result.verified and result.within_tolerance
    assert result.flatness_before > 0.2 and result.flatness_after < 0.02
    assert result.worst_deviation <= 0.01
    assert len(result.f_mhz) == 16 and not any(result.unfit_reasons)
    np.testing.assert_array_equal(result.f_mhz, session.points[:, 0])
    np.testing.assert_array_equal(result.ampl_before_pct, session.points[:, 1])
    assert (result.ampl_after_pct < result.a0_pct).all()
    powers = result.power_after_w
    assert (powers.max() - powers.min()) / powers.mean() == pytest.approx(result.flatness_after)


def test_progress_and_console_lines_come_to_the_callbacks(flattened):
    _, _, progress, lines = flattened
    # The fraction is the engine's estimate, revised as readings come: it ends at 1.
    assert all(0.0 <= f <= 1.0 for f, _ in progress) and progress[-1] == (1.0, 0.0)
    assert sum(line.startswith("[Cal] f=") and " fit: " in line for line in lines) == 16
    assert any(line.startswith("[Cal] Result: target ") for line in lines)


def test_apply_sets_the_new_amplitudes_and_nothing_else(flattened):
    session, result, _, _ = flattened
    flat = session.copy()
    result.apply(flat)
    np.testing.assert_array_equal(flat.points[:, 1], result.ampl_after_pct)
    np.testing.assert_array_equal(flat.points[:, [0, 2]], session.points[:, [0, 2]])
    assert aoc.generate(model="VXD-TL110") == session  # flatten itself changed nothing

    with pytest.raises(ValueError, match="the result is of 16 points, the session has 8"):
        result.apply(aoc.generate(points=8))
    with pytest.raises(ValueError, match="point 0 is at 90 MHz in the session, 100 MHz in the result"):
        result.apply(aoc.generate(90, 130))


def test_a_saved_sweep_flattens_without_hardware_to_the_same_fits(flattened, tmp_path):
    session, result, _, _ = flattened
    path = tmp_path / "sweep.csv"
    result.sweep.save(path)
    sweep = aoc.Sweep.load(path)
    assert sweep.power_w.tobytes() == result.sweep.power_w.tobytes()
    offline = aoc.flatten_sweep(session, str(path))
    assert not offline.verified and offline.flatness_after is None
    # A refinement moves each curve's peak power, never its A0.
    np.testing.assert_array_equal(offline.a0_pct, result.a0_pct)
    if not result.refined:
        np.testing.assert_array_equal(offline.ampl_after_pct, result.ampl_after_pct)


def test_a_sweep_fits_the_points_it_lit_and_names_why_not_the_others():
    session = aoc.generate(points=8)
    f = np.repeat(session.points[:, 0], 10)
    a = np.tile(np.linspace(5, 50, 10), 8)
    curve = 0.05 * np.sin(np.pi / 2 * a / 40) ** 2  # peak 50 mW at A0 = 40 %
    lit = np.where(f < 120, curve, 1e-12)
    lines = []
    result = aoc.flatten_sweep(session, aoc.Sweep(f, a, lit), log=lines.append)
    assert result.unfit_reasons == [""] * 4 + ["no light"] * 4
    np.testing.assert_allclose(result.peak_w[:4], 0.05, rtol=1e-6)
    np.testing.assert_allclose(result.a0_pct[:4], 40, rtol=1e-6)
    assert np.isnan(result.peak_w[4:]).all()
    np.testing.assert_array_equal(result.ampl_after_pct[4:], session.points[4:, 1])
    assert lines[0] == "[Cal] Fitting 80 imported reading(s) for 8 point(s)."

    with pytest.raises(aoc.Error, match="^no frequency could be fitted$"):
        aoc.flatten_sweep(session, aoc.Sweep(f, a, np.full(80, 1e-12)))
    with pytest.raises(aoc.Error, match="line 1"):
        aoc.Sweep.load(__file__)


@pytest.mark.parametrize("column, value, message", [
    ("power_w", math.nan, "reading 2: power is not a number"),
    ("f_mhz", -1.0, "reading 2: negative frequency"),
    ("ampl_pct", 101.0, "reading 2: amplitude outside 0 to 100 %"),
    ("t_s", -0.5, "reading 2: negative time"),
])
def test_a_sweep_holds_only_what_its_file_can(column, value, message, tmp_path):
    columns = dict(f_mhz=[100.0, 101.0], ampl_pct=[10.0, 20.0], power_w=[1e-3, 2e-3], t_s=[0.0, 0.1])
    columns[column][1] = value
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        aoc.Sweep(**columns)
    with pytest.raises(aoc.Error, match="no readings to write"):
        aoc.Sweep([], [], []).save(tmp_path / "empty.csv")
    assert not (tmp_path / "empty.csv").exists()


@pytest.mark.parametrize("settings, message", [
    (dict(step_pct=0), "the amplitude step must be 0.01 % to 100 %, not 0 %"),
    (dict(ceiling_pct=120), "the amplitude ceiling must be more than 0 % and at most 100 %, not 120 %"),
    (dict(settle_ms=-1), "the settle time must be 0 to 60000 ms, not -1 ms"),
    (dict(settle_ms=math.nan), "the settle time must be 0 to 60000 ms, not -1 ms"),
    (dict(target_pct=0), "the target must be more than 0 % and at most 100 % of the weakest peak, not 0 %"),
    (dict(tolerance_pct=0), "the tolerance must be more than 0 % and less than 100 %, not 0 %"),
])
def test_settings_out_of_range_are_refused_before_anything_plays(settings, message):
    with aoc.connect("SIM0") as system:
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            aoc.flatten(aoc.generate(), system, **settings)


def test_failures_raise_the_tree_with_the_consoles_text_and_leave_no_tone(meter_port):
    with aoc.connect("SIM0") as system:
        with pytest.raises(aoc.MeterError, match="^cannot reach the meter at 127.0.0.1:1"):
            aoc.flatten(aoc.generate(), system, meter="tcp://127.0.0.1:1")
        with pytest.raises(aoc.MeterError, match='^meter address "gpib://7": the link must be tcp:// or usbtmc://$'):
            aoc.flatten(aoc.generate(), system, meter="gpib://7")
        with pytest.raises(aoc.Error, match="^the session has no points to flatten$"):
            aoc.flatten(aoc.Session(), system)

        # Cancelled from a callback, as another thread would: the tone is cleared.
        with pytest.raises(aoc.Cancelled):
            aoc.flatten(aoc.generate(), system, meter=meter(meter_port), settle_ms=6,
                        progress=cancelling_at_a_third(system))
        assert meter_power(meter_port) < DARK_W

        # A callback's own exception ends the run the same way and comes out as it is.
        def fail(line):
            if "fit:" in line:
                raise RuntimeError("the notebook's plot failed")
        with pytest.raises(RuntimeError, match="the notebook's plot failed"):
            aoc.flatten(aoc.generate(), system, meter=meter(meter_port), settle_ms=6, log=fail)
        assert meter_power(meter_port) < DARK_W
        assert not system.cancel()  # nothing runs any more


def test_check_reads_the_flattened_points_once_and_changes_nothing(flattened, meter_port):
    session, result, _, _ = flattened
    flat = session.copy()
    result.apply(flat)
    before = flat.copy()
    lines = []
    with aoc.connect("SIM0") as system:
        check = aoc.check(flat, system, meter=meter(meter_port), settle_ms=6, tolerance_pct=2, log=lines.append)
    assert flat == before
    np.testing.assert_array_equal(check.ampl_pct, flat.points[:, 1])
    np.testing.assert_array_equal(check.phase_deg, flat.points[:, 2])
    assert check.not_judged == [""] * 16
    # The figures are those of its own readings, and the flattened bench reads flat.
    powers = check.power_w
    assert check.mean_w == pytest.approx(powers.mean(), rel=1e-12)
    assert check.flatness == pytest.approx((powers.max() - powers.min()) / powers.mean(), rel=1e-9)
    np.testing.assert_allclose(check.deviation, (powers - powers.mean()) / powers.mean(), rtol=1e-9, atol=1e-15)
    assert check.worst_deviation == pytest.approx(np.abs(check.deviation).max(), rel=1e-12)
    assert check.worst_f_mhz == check.f_mhz[np.abs(check.deviation).argmax()]
    assert check.tolerance == 0.02 and check.within_tolerance
    assert check.worst_deviation < 0.02
    assert not check.within(check.worst_deviation / 2)
    assert sum(line.startswith("[Cal] Check: f=") for line in lines) == 16
    assert lines[-1] == "[Cal] Amplifier off again, as the run found it."
    assert meter_power(meter_port) < DARK_W


def test_check_refuses_and_fails_as_flatten_does(meter_port):
    with aoc.connect("SIM0") as system:
        with pytest.raises(ValueError, match="^the tolerance must be more than 0 % and less than 100 %, not 0 %$"):
            aoc.check(aoc.generate(), system, tolerance_pct=0)
        with pytest.raises(ValueError, match="^the wavelength must be more than 0 nm, not -1 nm$"):
            aoc.check(aoc.generate(), system, wavelength_nm=-1)
        with pytest.raises(aoc.Error, match="^the session has no points to check$"):
            aoc.check(aoc.Session(), system)
        with pytest.raises(aoc.MeterError, match="^cannot reach the meter at 127.0.0.1:1"):
            aoc.check(aoc.generate(), system, meter="tcp://127.0.0.1:1")
        with pytest.raises(aoc.Cancelled):
            aoc.check(aoc.generate(), system, meter=meter(meter_port), settle_ms=6,
                      progress=cancelling_at_a_third(system))
        assert meter_power(meter_port) < DARK_W
