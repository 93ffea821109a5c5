"""docs/python.md runs as written on the simulated bench: its code blocks, in order, in one child
Python. The one change is the meter's address: the child's meter serves on a port of the system's
choosing, reached through the test's relay, so that the test never takes the port of a meter (or a
tool) already running."""

import os
import re

from support import Relay, run_python


def tour_code():
    with open(os.path.join(os.environ["AOC_DOCS_DIR"], "python.md"), encoding="utf-8") as f:
        blocks = re.findall(r"^```python\n(.*?)^```$", f.read(), flags=re.S | re.M)
    assert len(blocks) == 5
    return "\n".join(blocks)


def test_the_tour_runs_as_written(tmp_path):
    code = tour_code()
    assert code.count("tcp://127.0.0.1:5025") == 1
    with Relay() as meter:
        code = code.replace("tcp://127.0.0.1:5025", meter.address)
        done = run_python(code, "", tmp_path, timeout=300, cwd=tmp_path, meter=meter)
    assert done.returncode == 0, done.stderr
    assert "[<aoc.SystemInfo SIM0: xRTU-4 (simulated), simulated>]" in done.stdout
    assert re.search(r"flatness \d+\.\d% before, [01]\.\d\d% after", done.stdout), done.stdout
    assert re.search(r"flatness \d\.\d\d%, worst point \d\.\d\d% from the mean at \d+\.\d{3} MHz: within 1 %",
                     done.stdout), done.stdout
    assert "stored as the default at index" in done.stdout
    assert done.stdout.rstrip().endswith("<aoc.Diff: 0 of 1024 entries differ>")
    assert (tmp_path / "flatten.png").read_bytes().startswith(b"\x89PNG")
    assert (tmp_path / "flat.aocsession").exists() and (tmp_path / "flat.lut").exists()
