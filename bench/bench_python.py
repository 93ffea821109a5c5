#!/usr/bin/python3
"""The Python module's benchmark for scripts/bench: a render of a 16-point session from Python
with its three arrays, against the same render through an `aoc render` subprocess; and what
handing a table's arrays to numpy costs, against a numpy copy of 1024 x 3 doubles.

Usage: PYTHONPATH=<build>/python AOC_PROGRAM=<build>/aoc bench_python.py OUT.json [REPS]
Writes a report shaped as Google Benchmark's (one run per name, times in microseconds) for
scripts/bench_table.py.
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import timeit

import numpy as np

import aoc


def per_call(statement, reps, number):
    """The median over `reps` runs of `number` calls, per call, in seconds."""
    return statistics.median(t / number for t in timeit.repeat(statement, repeat=reps, number=number))


def hand_over(session, reps, batch=8):
    """The median over batches of the time to take the three arrays of a table rendered just
    before (the first look makes them), per table, in seconds. A batch is small enough to stay in
    the cache, as the copy it is compared with does."""
    times = []
    for _ in range(reps * 100):
        tables = [aoc.render(session) for _ in range(batch)]
        start = timeit.default_timer()
        for table in tables:
            table.freq_mhz, table.ampl_pct, table.phase_deg
        times.append((timeit.default_timer() - start) / batch)
    return statistics.median(times)


def main():
    out, reps = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5
    session = aoc.generate(points=16, model="VXD-TL110")
    block = np.random.default_rng(1).uniform(0, 100, (3, 1024))

    def copy_rows():
        """A copy of the 1024 x 3 doubles, handed out as the table's three rows are."""
        copy = block.copy()
        return copy[0], copy[1], copy[2]

    def render_with_arrays():
        table = aoc.render(session)
        return table.freq_mhz, table.ampl_pct, table.phase_deg

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "s.aocsession")
        session.save(path)
        command = [os.environ["AOC_PROGRAM"], "render", path, "-o", os.path.join(folder, "s.lut")]

        def subprocess_render():
            subprocess.run(command, check=True, capture_output=True)

        subprocess_render()  # the program's files in the page cache, as a lab's loop finds them
        rows = {
            "python_render16": per_call(render_with_arrays, reps, 2000),
            "python_array_hand_over": hand_over(session, reps),
            "numpy_copy_1024x3": per_call(copy_rows, reps, 20000),
            "aoc_render_subprocess16": per_call(subprocess_render, reps, 5),
        }
    report = {"benchmarks": [{"name": name, "run_name": name, "run_type": "iteration",
                              "real_time": seconds * 1e6, "time_unit": "us"}
                             for name, seconds in rows.items()]}
    with open(out, "w", encoding="utf-8") as f:
        json.dump(report, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
