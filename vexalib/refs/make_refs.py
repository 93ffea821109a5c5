#!/usr/bin/env python3
"""Writes interpolation.txt: reference tables for CompensationTable::ApplyFunction.

Each case lists a function's specifications (in the order they are appended,
unsorted, with repeated frequencies) and the table that SciPy / NumPy compute
for it. The library's tests read the file; SciPy is only needed to remake it:

    python3 vexalib/refs/make_refs.py > vexalib/refs/interpolation.txt

Conventions the references encode:
  * specifications are sorted by frequency (stable); at a repeated frequency
    the last one counts;
  * phases are unwrapped with numpy.unwrap(period=360) before interpolating,
    results wrapped into (-180, 180]; amplitudes are clipped to 0..100;
  * SPOT    interp1d(kind='nearest')          (a tie takes the lower one)
    STEP    interp1d(kind='previous')         (first value below all)
    LINEAR  numpy.interp                      (held beyond both ends)
    LINEXTEND interp1d(fill_value='extrapolate')
    BSPLINE CubicSpline(bc_type='natural')    (held beyond both ends)
  * entry i sits at lower + (upper - lower) * (i / (size - 1)).
"""
import sys

import numpy as np
import scipy
from scipy.interpolate import CubicSpline, interp1d

STYLES = ["SPOT", "STEP", "LINEAR", "LINEXTEND", "BSPLINE"]


def frequencies(size, lower, upper):
    if size == 1:
        return np.array([lower])
    return np.array([lower + (upper - lower) * (i / (size - 1)) for i in range(size)])


def knots(specs):
    order = np.argsort([f for f, _ in specs], kind="stable")
    xs, ys = [], []
    for i in order:
        f, v = specs[i]
        if xs and xs[-1] == f:
            ys[-1] = v
        else:
            xs.append(f)
            ys.append(v)
    return np.array(xs), np.array(ys)


def interpolate(style, x, y, f):
    if len(x) == 1:
        return np.full(len(f), y[0])
    if style == "SPOT":
        return interp1d(x, y, kind="nearest", bounds_error=False, fill_value=(y[0], y[-1]))(f)
    if style == "STEP":
        return interp1d(x, y, kind="previous", bounds_error=False, fill_value=(y[0], y[-1]))(f)
    if style == "LINEAR":
        return np.interp(f, x, y)
    if style == "LINEXTEND":
        return interp1d(x, y, kind="linear", fill_value="extrapolate")(f)
    if style == "BSPLINE":
        return CubicSpline(x, y, bc_type="natural")(np.clip(f, x[0], x[-1]))
    raise ValueError(style)


def wrap(deg):
    w = np.mod(deg + 180.0, 360.0) - 180.0
    return np.where(w == -180.0, 180.0, w)


def render(feature, style, specs, size, lower, upper):
    x, y = knots(specs)
    if feature == "phase":
        y = np.unwrap(y, period=360.0)
    v = interpolate(style, x, y, frequencies(size, lower, upper))
    return wrap(v) if feature == "phase" else np.clip(v, 0.0, 100.0)


def spec_sets(rng):
    """(name, feature, specs, table size, lower, upper)"""
    sets = []
    f = rng.uniform(100.0, 140.0, 12)
    sets.append(("random", "amplitude", list(zip(f, rng.uniform(0.0, 100.0, 12))), 201, 95.0, 145.0))
    # Steep values near both limits make the spline and the extension leave 0..100.
    f = np.array([100.0, 104.0, 108.0, 112.0, 116.0, 120.0])
    a = np.array([2.0, 98.0, 1.0, 99.0, 3.0, 97.0])
    sets.append(("overshoot", "amplitude", list(zip(f, a)), 201, 90.0, 130.0))
    f = [120.0, 100.0, 110.0, 100.0, 130.0, 110.0, 110.0]
    a = [40.0, 10.0, 55.0, 20.0, 70.0, 35.0, 65.0]
    sets.append(("repeated", "amplitude", list(zip(f, a)), 101, 95.0, 135.0))
    # Entries land exactly on knots and on midpoints between them.
    sets.append(("ties", "amplitude", [(110.0, 30.0), (100.0, 10.0), (120.0, 50.0)], 9, 100.0, 120.0))
    sets.append(("two", "amplitude", [(130.0, 80.0), (110.0, 20.0)], 101, 100.0, 140.0))
    sets.append(("one", "amplitude", [(120.0, 42.0)], 51, 100.0, 140.0))
    sets.append(("reversed", "amplitude", list(zip(rng.uniform(100.0, 140.0, 10), rng.uniform(0.0, 100.0, 10))),
                 101, 145.0, 95.0))
    f = np.sort(rng.uniform(100.0, 140.0, 16))
    p = np.cumsum(rng.uniform(-150.0, 150.0, 16))  # a phase ramp over many turns
    sets.append(("turns", "phase", list(zip(f, wrap(p))), 201, 95.0, 145.0))
    f = [100.0, 105.0, 110.0, 115.0, 120.0, 125.0]
    p = [170.0, -175.0, -165.0, 175.0, 160.0, -170.0]  # crossings of +-180 both ways
    sets.append(("crossing", "phase", list(zip(f, p)), 101, 98.0, 127.0))
    f = rng.uniform(100.0, 140.0, 500)
    sets.append(("many", "amplitude", list(zip(f, rng.uniform(0.0, 100.0, 500))), 1024, 100.0, 140.0))
    return sets


def main():
    rng = np.random.default_rng(20240521)
    out = sys.stdout
    out.write(f"# vexalib interpolation references: SciPy {scipy.__version__}, NumPy {np.__version__}\n")
    out.write("# made by make_refs.py; case NAME FEATURE STYLE SIZE LOWER UPPER, specs (freq value), expected\n")
    for name, feature, specs, size, lower, upper in spec_sets(rng):
        for style in STYLES:
            expected = render(feature, style, specs, size, lower, upper)
            out.write(f"case {name} {feature} {style} {size} {lower!r} {upper!r}\n")
            out.write(f"specs {len(specs)}\n")
            for f, v in specs:
                out.write(f"{float(f)!r} {float(v)!r}\n")
            out.write(f"expected {size}\n")
            for v in expected:
                out.write(f"{float(v)!r}\n")
    out.write("end\n")


if __name__ == "__main__":
    main()
