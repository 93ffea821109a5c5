#!/usr/bin/python3
"""Prints the benchmarks' medians beside their goals, one row per goal.

Usage: bench_table.py RESULTS_DIR
RESULTS_DIR holds the JSON reports of scripts/bench: tool.json and vexalib.json
(repetitions with aggregates), help-N.json (one cold process each, offscreen),
help-x11-N.json (the same in an X window) and python.json (the Python module's
bench/bench_python.py, when the module is built).
Exit status 1 when a row misses its goal or has no measurement.
"""

import glob
import json
import os
import statistics
import sys

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
STYLES = ["Spot", "Step", "Linear", "Linear Extend", "B-Spline"]


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)["benchmarks"]


def medians(report):
    """Name -> median entry of a report (the run itself when it was not repeated)."""
    runs, out = {}, {}
    for b in report:
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                out[b["run_name"]] = b
        else:
            runs.setdefault(b["run_name"], b)
    return {**runs, **out}


def seconds(entry):
    return entry["real_time"] * UNIT_SECONDS[entry["time_unit"]]


def show(value_s, unit):
    """A time in the unit, three significant digits (two decimals below 10)."""
    value = value_s / UNIT_SECONDS[unit]
    return f"{value:.2f} {unit}" if value < 10 else f"{value:.3g} {unit}"


class Table:
    def __init__(self):
        self.rows = []
        self.missed = 0

    def add(self, interaction, goal_s, unit, value_s, note="", holds=True):
        """`holds` False: the row misses its goal whatever its time."""
        if value_s is None:
            verdict, shown = "NO DATA", "-"
            self.missed += 1
        else:
            ok = value_s <= goal_s and holds
            verdict, shown = ("ok" if ok else "MISSED"), show(value_s, unit)
            self.missed += 0 if ok else 1
        self.rows.append((interaction, "<= " + show(goal_s, unit), shown, verdict, note))

    def print(self):
        head = ("interaction", "goal", "median", "", "notes")
        widths = [max(len(r[i]) for r in self.rows + [head]) for i in range(len(head))]
        line = lambda r: "  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip()
        print(line(head))
        print("  ".join("-" * w for w in widths))
        for r in self.rows:
            print(line(r))


def tool_rows(table, tool, help_runs, x11_runs):
    def value(name):
        return seconds(tool[name]) if name in tool else None

    table.add("_update_plot, 16 points (render, rebuild, 5 lines, paint)", 2e-3, "ms",
              value("BM_UpdatePlot/16"))
    table.add("_update_plot, 4096 points", 6e-3, "ms", value("BM_UpdatePlot/4096"))
    table.add("amplitude-slider step, 16 points (2 redraws, 1 paint, autosave on)", 4e-3, "ms",
              value("BM_AmplitudeSliderStep/16"),
              f"4096 points: {show(value('BM_AmplitudeSliderStep/4096'), 'ms')}"
              if "BM_AmplitudeSliderStep/4096" in tool else "")
    table.add("amplitude-slider step, 16 points, while a calibration sweep runs", 4e-3, "ms",
              value("BM_AmplitudeSliderStepDuringSweep/16"))
    # The run's goals besides its time: readings per point (verification and the sensor check
    # included), one pass within 1 % of the target, no overdrive; the cost linear in points.
    for points, goal_s in ((16, 7.0), (64, 28.0)):
        cal = tool.get(f"BM_Calibration/{points}/iterations:1/manual_time")
        holds = bool(cal) and (cal["readings_per_point"] <= 8.0 and cal["worst_deviation_pct"] <= 1.0
                               and cal["overdrives"] == 0)
        table.add(f"measure and flatten, {points} points at 50 ms per reading (bench time)", goal_s, "s",
                  seconds(cal) if cal else None,
                  f"{cal['readings']:.0f} readings ({cal['readings_per_point']:.2f} per point, goal <= 8; "
                  f"{cal['ramped_points']:.0f} ramped), flatness {cal['flatness_before_pct']:.1f} % -> "
                  f"{cal['flatness_after_pct']:.2f} %, worst {cal['worst_deviation_pct']:.2f} % off target, "
                  f"{cal['overdrives']:.0f} overdrives" if cal else "", holds=holds)
    # The harder bench at 1 % noise: at most 12 readings per point, the same flatness (by the
    # simulation's own power, one draw of the noise).
    hard = tool.get("BM_CalibrationNoisyUnevenBench/16/iterations:1/manual_time")
    holds = bool(hard) and (hard["readings_per_point"] <= 12.0 and hard["true_worst_pct"] <= 1.0
                            and hard["refined_true_worst_pct"] <= 0.5 and hard["overdrives"] == 0)
    table.add("measure and flatten, 16 points, uneven bench, 1 % meter noise (bench time)", 12 * 16 * 0.05 + 1.0,
              "s", seconds(hard) if hard else None,
              f"{hard['readings_per_point']:.2f} readings per point (goal <= 12), worst {hard['true_worst_pct']:.2f} % "
              f"off target (goal <= 1 %); refined {hard['refined_true_worst_pct']:.2f} % (goal <= 0.5 %) at "
              f"{hard['refined_readings_per_point']:.1f} readings per point in all; "
              f"{hard['overdrives']:.0f} overdrives" if hard else "", holds=holds)
    # One reading per point after the sensor check: about 20 readings of 50 ms.
    check = tool.get("BM_FlatnessCheck/16/iterations:1/manual_time")
    table.add("check flatness, 16 points at 50 ms per reading (bench time)", 2.0, "s",
              seconds(check) if check else None,
              f"{check['judged_points']:.0f} points judged, flatness {check['flatness_pct']:.1f} %"
              if check else "")
    table.add("Generate, 4096 points (no info box)", 100e-3, "ms", value("BM_GenerateButton/4096"))
    table.add("undo or redo step, 16 points (point, views, redraw, paint)", 4e-3, "ms",
              value("BM_UndoRedoStep/16"),
              f"4096 points: {show(value('BM_UndoRedoStep/4096'), 'ms')}"
              if "BM_UndoRedoStep/4096" in tool else "")
    table.add("explicit Save session, 4096 points (atomic, flushed to disk)", 50e-3, "ms",
              value("BM_WriteSession/4096"))
    # A lab's script pays the program's start-up on every call.
    table.add("`aoc --version`, one call (a process start to its end)", 30e-3, "ms", value("BM_AocVersion"))
    table.add("`aoc render`, one call (16-point session to a LUT file)", 30e-3, "ms", value("BM_AocRender"))

    console = tool.get("BM_ConsoleLine/iterations:1/manual_time")
    note = ""
    if console:
        note = (f"first 10k {console['first_10k_us']:.1f} us, last 10k {console['last_10k_us']:.1f} us; "
                f"RSS {console['rss_before_kB'] / 1024:.1f} -> {console['rss_after_kB'] / 1024:.1f} MB; "
                f"paint of a 5-line burst {console['paint_us'] * 5:.0f} us")
    table.add("console line, 100,000 lines at the 5000-line cap", 30e-6, "us",
              seconds(console) if console else None, note)
    shaped = tool.get("BM_ConsoleLineShaped/iterations:1/manual_time")
    # Such lines come one at a time (a file name, a library's text), never in a redraw's bursts.
    table.add("console line that needs shaping (Arabic file name), same run", 60e-6, "us",
              seconds(shaped) if shaped else None,
              f"paint of a 5-line burst {shaped['paint_us'] * 5:.0f} us" if shaped else "")

    stall = tool.get("BM_StoreGuiStall/iterations:1/manual_time")
    table.add("store on the slow link: GUI thread's longest stall", 50e-3, "ms",
              seconds(stall) if stall else None,
              f"store took {stall['store_s']:.1f} s, {stall['turns']:.0f} event-loop turns" if stall else "")

    def first_in_process(runs, where):
        cold = [b["window_ms"] / 1e3 for b in runs if "window_ms" in b]
        return f"{show(statistics.median(cold), 'ms')} {where}" if cold else None

    firsts = [f for f in (first_in_process(help_runs, "offscreen"), first_in_process(x11_runs, "in X"))
              if f]
    table.add("constructing the main window (with help overlay)", 300e-3, "ms",
              value("BM_ConstructMainWindow"),
              f"first in a process: {', '.join(firsts)}" if firsts else "")
    help_show_row(table, "first show of the help overlay", help_runs)
    help_show_row(table, "first show of the help overlay, X window, native window kept", x11_runs,
                  window_kept=True)


def help_show_row(table, interaction, runs, window_kept=False):
    """The median of the cold first shows; with `window_kept`, every one must have kept the window's
    native window."""
    shows = [b for b in runs if not b.get("error_occurred")]
    note = f"median of {len(shows)} cold processes" if shows else ""
    kept = sum(1 for b in shows if b.get("native_window_kept") == 1)
    if window_kept and shows:
        note += f"; native window kept in {kept} of {len(shows)}"
    table.add(interaction, 1.5, "s", statistics.median(seconds(b) for b in shows) if shows else None, note,
              holds=not window_kept or kept == len(shows))


def apply_function_rows(table, vexalib):
    for specs, goal in ((16, 20e-6), (4096, 300e-6)):
        for style, name in enumerate(STYLES):
            prefix = f"BM_ApplyFunction/style:{style}/specs:{specs}/"
            runs = {k: seconds(v) for k, v in vexalib.items() if k.startswith(prefix)}
            worst = max(runs, key=runs.get) if runs else None
            table.add(f"ApplyFunction, 1024 entries, {name}, {specs} specs", goal, "us",
                      runs[worst] if worst else None,
                      f"slowest of {len(runs)} (amplitude/phase, sorted/shuffled)" if runs else "")


def python_rows(table, python):
    """The module against an `aoc render` subprocess, and its array hand-over against a copy."""
    def value(name):
        return seconds(python[name]) if name in python else None

    module, program = value("python_render16"), value("aoc_render_subprocess16")
    table.add("render of a 16-point session from Python (aoc.render + its 3 arrays), per call",
              program / 50 if program else 0.0, "ms", module,
              f"goal: 50x faster than an `aoc render` subprocess ({show(program, 'ms')}); "
              f"{program / module:.0f}x" if module and program else "")
    copy = value("numpy_copy_1024x3")
    table.add("its array hand-over (3 x 1024 doubles to numpy)", copy or 0.0, "us",
              value("python_array_hand_over"), "goal: a numpy copy of the 1024 x 3 doubles and its three rows, same run")


def main():
    results = sys.argv[1]
    tool = medians(load(os.path.join(results, "tool.json")))
    vexalib = medians(load(os.path.join(results, "vexalib.json")))
    def runs(pattern):
        return [b for p in sorted(glob.glob(os.path.join(results, pattern))) for b in load(p)]

    table = Table()
    tool_rows(table, tool, runs("help-[0-9]*.json"), runs("help-x11-*.json"))
    apply_function_rows(table, vexalib)
    python_path = os.path.join(results, "python.json")
    if os.path.exists(python_path):
        python_rows(table, medians(load(python_path)))
    table.print()
    return 1 if table.missed else 0


if __name__ == "__main__":
    sys.exit(main())
