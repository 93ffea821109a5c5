#!/usr/bin/python3
"""Writes saturation_fits.txt: reference fits of P = g sin^2((pi/2) A/A0).

Each case is one ramp as the calibration records it: amplitudes from one step
up, stopped at the first reading 3 % below the running maximum (the
calibration's drop margin) or at the ceiling, with Gaussian meter noise
relative to the reading over a dark noise floor, and in some cases a dark
offset the model does not have. SciPy's curve_fit (Levenberg-Marquardt,
started from the highest reading and its amplitude, unbounded) gives the
reference fit; the calibration's bounded search over A0 must find the same
minimum. The tests read the file; SciPy is only needed to remake it:

    /usr/bin/python3 calibration/refs/make_fit_refs.py > calibration/refs/saturation_fits.txt
"""
import numpy as np
import scipy
from scipy.optimize import curve_fit

DROP = 0.03


def model(a, g, a0):
    return g * np.sin(np.pi / 2 * a / a0) ** 2


def ramp(rng, g, a0, step, ceiling, noise, offset):
    a_list, p_list = [], []
    top = -np.inf
    a = step
    while a <= ceiling + 1e-9:
        clean = model(a, g, a0)
        p = clean + offset + rng.normal(0.0, noise * clean + 1e-4 * g)
        a_list.append(a)
        p_list.append(p)
        top = max(top, p)
        if p < (1 - DROP) * top:
            break
        a += step
    return np.array(a_list), np.array(p_list)


def main():
    rng = np.random.default_rng(15)
    print(f"# calibration saturation-fit references: SciPy {scipy.__version__}, NumPy {np.__version__}")
    print("# made by make_fit_refs.py; case NAME N, then N lines 'A P', then 'fit G A0' and the fit with")
    print("# noise relative to each reading, 'rfit G A0'")
    cases = []
    for i in range(12):
        g = rng.uniform(0.2e-3, 5e-3)
        a0 = rng.uniform(35.0, 90.0)
        step = rng.choice([1.0, 2.0, 2.5, 5.0])
        noise = rng.choice([0.0, 0.003, 0.01, 0.03])
        offset = rng.choice([0.0, 0.0, 0.002 * g])
        cases.append((f"random{i}", g, a0, step, 100.0, noise, offset))
    cases.append(("dark-floor-only", 1e-3, 60.0, 2.0, 100.0, 0.0, 0.0))
    cases.append(("ceiling-just-past-peak", 2e-3, 78.0, 2.0, 80.0, 0.003, 0.0))
    cases.append(("coarse-steps", 1.5e-3, 55.0, 10.0, 100.0, 0.003, 0.0))
    for name, g, a0, step, ceiling, noise, offset in cases:
        a, p = ramp(rng, g, a0, step, ceiling, noise, offset)
        k = int(np.argmax(p))
        popt, _ = curve_fit(model, a, p, p0=(p[k], a[k]), method="lm", xtol=1e-14, ftol=1e-14, maxfev=10000)
        print(f"case {name} {len(a)}")
        for x, y in zip(a, p):
            print(f"{x!r} {y!r}")
        print(f"fit {popt[0]!r} {popt[1]!r}")
        # The same with the meter's noise relative to each reading (sigma = P, a dark reading
        # counted as one at a thousandth of the highest), from the unweighted fit.
        sigma = np.maximum(p, 1e-3 * p.max())
        rpopt, _ = curve_fit(model, a, p, p0=popt, sigma=sigma, method="lm", xtol=1e-14, ftol=1e-14,
                             maxfev=10000)
        print(f"rfit {rpopt[0]!r} {rpopt[1]!r}")


if __name__ == "__main__":
    main()
