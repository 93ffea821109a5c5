"""Files that are not regular files, as `aoc -o` and its inputs treat them: a FIFO or a character
device (os.devnull) is written or read in place, never renamed over (as root, a rename over
os.devnull replaces the system's); any other special file is refused and left as it is."""

import os
import socket
import stat
import threading

import pytest

import aoc

WRITERS = {
    "write_lut": lambda path: aoc.write_lut(path, aoc.render(aoc.generate())),
    "Session.save": lambda path: aoc.generate().save(path),
    "Sweep.save": lambda path: aoc.Sweep([100.0, 101.0], [10.0, 20.0], [1e-3, 2e-3]).save(path),
}


def regular_bytes(tmp_path, writer):
    path = tmp_path / "regular"
    WRITERS[writer](path)
    return path.read_bytes()


class FifoEnd(threading.Thread):
    """The other end of a FIFO, in a thread of this process: its reader or its writer."""

    def __init__(self, path, data=None):
        super().__init__(daemon=True)  # left blocked in open() when nobody comes
        self.path, self.data, self.read = path, data, None
        self.start()

    def run(self):
        if self.data is None:
            with open(self.path, "rb") as f:
                self.read = f.read()
        else:
            with open(self.path, "wb") as f:
                f.write(self.data)


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_a_fifo_is_written_in_place(tmp_path, writer):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    reader = FifoEnd(fifo)
    WRITERS[writer](fifo)
    reader.join(10)
    assert stat.S_ISFIFO(os.stat(fifo).st_mode), "the FIFO was replaced by a regular file"
    assert reader.read == regular_bytes(tmp_path, writer)


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_a_character_device_is_written_in_place(tmp_path, writer):
    if os.geteuid() != 0:
        pytest.skip("making a device node needs root")
    null = tmp_path / "null"
    os.mknod(null, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # a node of its own, like os.devnull
    WRITERS[writer](null)
    assert stat.S_ISCHR(os.stat(null).st_mode), "the device node was replaced by a regular file"


@pytest.mark.parametrize("writer, error", [
    ("write_lut", aoc.LutFileError),
    ("Session.save", aoc.SessionFileError),
    ("Sweep.save", aoc.Error),
])
def test_other_special_files_are_refused_and_kept(tmp_path, writer, error):
    path = tmp_path / "socket"
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(str(path))
        with pytest.raises(error, match=f"^{path} is not a regular file, a character device or a FIFO: "
                                        "it is not replaced$"):
            WRITERS[writer](path)
        assert stat.S_ISSOCK(os.stat(path).st_mode)


def test_a_session_is_read_from_a_fifo(tmp_path):
    session = aoc.generate(points=9)
    session.save(tmp_path / "s.aocsession")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    FifoEnd(fifo, (tmp_path / "s.aocsession").read_bytes())
    assert aoc.Session.open(fifo) == session


def test_a_fifo_nobody_writes_is_refused_in_time(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(aoc.SessionFileError, match="within 5 s"):
        aoc.Session.open(fifo)


def test_a_file_named_dash_is_a_file(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    table = aoc.render(aoc.generate())
    aoc.write_lut("-", table)
    assert aoc.read_lut(tmp_path / "-") == table
    os.remove(tmp_path / "-")
    aoc.generate().save("-")
    assert aoc.Session.open("-") == aoc.Session.open(tmp_path / "-") == aoc.generate()
