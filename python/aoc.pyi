"""Type stubs of the `aoc` module: the AO Device Compensation Tool's engine in Python."""

import os
from typing import Callable, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, os.PathLike]
_Array = npt.NDArray[np.float64]
_Numbers = Union[Sequence[float], npt.ArrayLike]

STYLES: Tuple[str, ...]
"""The interpolation styles, as the window lists them: Spot, Step, Linear, Linear Extend, B-Spline."""

class Error(Exception):
    """Every failure of the module: the message is the text the tool's console shows."""

class SessionFileError(Error, ValueError):
    """A session file that cannot be read or written, or a session value out of its range."""

class LutFileError(Error):
    """A LUT file that cannot be read or written."""

class DeviceError(Error):
    """The synthesiser or its library failed, the system is not there, closed or busy."""

class MeterError(Error):
    """The power meter: bad address, no connection, time-out, garbage reply, lost link, instrument error."""

class Cancelled(Error):
    """A store or a calibration ended by System.cancel()."""

class Session:
    """A tuning session: control points, their interpolation styles and the settings around them."""

    points: _Array
    """(N, 3) float64, read-only: frequency (MHz), amplitude (%), phase (degrees). Assign to change."""
    amp_style: str
    """The amplitude interpolation style, one of STYLES."""
    phase_style: str
    """The phase interpolation style, one of STYLES."""
    ao_model: str
    """The AO device model ("None" or a model of the catalogue)."""
    f_min_mhz: float
    """The Setup tab's lowest frequency, MHz."""
    f_max_mhz: float
    """The Setup tab's highest frequency, MHz."""
    lut_points: int
    """The Setup tab's number of points (8 to 4096)."""
    start_ampl_pct: float
    """The Setup tab's start amplitude of the inner points, %."""
    wavelength_nm: float
    """The optical wavelength, nm."""
    dds_pct: float
    """The DDS power level the session was tuned with, %."""
    ch1_pct: float
    """Channel 1's wiper level, %."""
    ch2_pct: float
    """Channel 2's wiper level, %."""
    sync_wipers: bool
    """Whether the two channel wipers move together in the window."""
    store_timeout_s: float
    """Each of a store's download and verify waits may take this long, s (5 to 600)."""
    note: str
    """The operator's note."""

    def __init__(self) -> None:
        """An empty session with the window's defaults."""
    @staticmethod
    def open(path: _Path) -> "Session":
        """Reads an .aocsession file, every field checked (SessionFileError naming the field at fault)."""
    def save(self, path: _Path) -> None:
        """Writes the session atomically, as the window does; a FIFO or device in place (SessionFileError on failure)."""
    def copy(self) -> "Session":
        """An independent copy."""
    def __copy__(self) -> "Session": ...
    def __deepcopy__(self, memo: object) -> "Session": ...
    def __eq__(self, other: object) -> bool:
        """Every field equal, numbers bit for bit."""

def generate(
    fmin: float = 100.0,
    fmax: float = 140.0,
    *,
    points: int = 16,
    start_amp: float = 60.0,
    model: str = "None",
    wavelength_nm: float = 532.0,
) -> Session:
    """A session of starting points, as the Setup tab's Generate makes them (ValueError out of range)."""

class Table:
    """A compensation table; its arrays are read-only views of one copy of the entries."""

    freq_mhz: _Array
    """Each entry's frequency, MHz."""
    ampl_pct: _Array
    """Each entry's amplitude, %."""
    phase_deg: _Array
    """Each entry's phase, degrees."""
    lower_mhz: float
    """The first entry's frequency, MHz."""
    upper_mhz: float
    """The last entry's frequency, MHz."""

    def __init__(self, lower_mhz: float, upper_mhz: float, ampl_pct: _Numbers, phase_deg: _Numbers) -> None:
        """A table of len(ampl_pct) entries from lower_mhz to upper_mhz (ValueError for what a LUT file cannot hold)."""
    def __len__(self) -> int: ...
    def __eq__(self, other: object) -> bool:
        """Same size and span and every entry equal, bit for bit."""

def render(session: Session) -> Table:
    """The table the window saves and stores for the session (1024 entries), bit for bit."""

def read_lut(path: _Path) -> Table:
    """Reads a LUT file (LutFileError when it cannot be read)."""

def write_lut(path: _Path, table: Table) -> None:
    """Writes a LUT file as the window saves one, atomically; a FIFO or device in place (LutFileError saying why it cannot)."""

class Difference:
    """The largest difference of one feature and where it lies."""

    value: float
    """The difference (% or degrees)."""
    index: int
    """The first entry where it lies."""
    freq_mhz: float
    """That entry's frequency, MHz."""

class Diff:
    """Where two tables differ; true when they do."""

    differ: bool
    """The shapes differ, or some entry beyond the tolerances."""
    same_shape: bool
    """Same size and span: entries compared one by one."""
    entries: int
    """Entries compared (0 when the shapes differ)."""
    differing: int
    """Entries differing beyond the tolerances."""
    amplitude: Optional[Difference]
    """The largest amplitude difference (None when the shapes differ)."""
    phase: Optional[Difference]
    """The largest phase difference, whole turns apart counting as equal."""

    def __bool__(self) -> bool: ...

_TableLike = Union[Table, Session, _Path]

def diff(a: _TableLike, b: _TableLike, *, amp_tol: float = 0.0, phase_tol: float = 0.0) -> Diff:
    """Compares two tables entry by entry as `aoc diff` does."""

class SystemInfo:
    """A synthesiser system as a scan finds it."""

    port: str
    """The port to connect to ("SIM0")."""
    model: str
    """The synthesiser's model."""
    simulated: bool
    """True for a system of the simulated bench."""

def systems() -> list[SystemInfo]:
    """The synthesiser systems found."""

class System:
    """A connected synthesiser system; leaving its `with` block clears the tone and disconnects."""

    port: str
    """The system's port."""
    model: str
    """The synthesiser's model."""
    connected: bool
    """False once closed."""

    def tone(self, freq_mhz: float, ampl_pct: float, phase_deg: float = 0.0) -> None:
        """Plays a calibration tone (tone, then phase resync)."""
    def clear_tone(self) -> None:
        """Ends the tone."""
    def set_amplifier(self, on: bool) -> None:
        """Switches the RF amplifier on or off."""
    def set_rf(self, *, dds_pct: float = 50.0, ch1_pct: float = 50.0, ch2_pct: float = 50.0) -> None:
        """Sets the RF drive levels as the window sets them (ValueError outside 0 to 100 %)."""
    def store(
        self,
        table: _TableLike,
        *,
        timeout_s: Optional[float] = None,
        progress: Optional[Callable[[str], object]] = None,
    ) -> int:
        """Stores the table as the power-up default and returns its index."""
    def cancel(self) -> bool:
        """Cancels the store or calibration running on the system; False when there is none."""
    def close(self) -> None:
        """Clears the tone and disconnects."""
    def __enter__(self) -> "System": ...
    def __exit__(self, type: object, value: object, traceback: object) -> bool: ...

def connect(port: str) -> System:
    """Connects to the system at `port`; use it as `with aoc.connect("SIM0") as system:`."""

class Sweep:
    """The raw readings of a calibration sweep, one per tone played."""

    f_mhz: _Array
    """Each reading's tone frequency, MHz."""
    ampl_pct: _Array
    """Each reading's tone amplitude, %."""
    power_w: _Array
    """Each reading's power, W."""
    t_s: _Array
    """When each reading was taken, seconds since the sweep began."""

    def __init__(
        self, f_mhz: _Numbers, ampl_pct: _Numbers, power_w: _Numbers, t_s: Optional[_Numbers] = None
    ) -> None:
        """A sweep from its columns; ValueError for a reading a sweep file cannot hold ("reading 2:
        amplitude outside 0 to 100 %": a value that is no finite number, a negative frequency or time)."""
    @staticmethod
    def load(path: _Path) -> "Sweep":
        """Reads a sweep CSV."""
    def save(self, path: _Path) -> None:
        """Writes the sweep as CSV; a FIFO or device in place; aoc.Error for a sweep of no readings."""
    def __len__(self) -> int: ...

class FlattenResult:
    """What a measure and flatten found; arrays run over the points, NaN where a point has no value."""

    sweep: Sweep
    """Every reading of the curves (the verification's and the sensor check's apart)."""
    f_mhz: _Array
    """Each point's frequency, MHz."""
    ampl_before_pct: _Array
    """Each point's amplitude before, %."""
    ampl_after_pct: _Array
    """Each point's new amplitude, %."""
    peak_w: _Array
    """The fitted curve's peak power g, W."""
    a0_pct: _Array
    """The amplitude of the fitted curve's peak A0, %."""
    residual: _Array
    """The fit's RMS residual relative to the highest reading."""
    power_before_w: _Array
    """Each point's power at its old amplitude, W."""
    power_after_w: _Array
    """Each point's verified power at its new amplitude, W."""
    unfit_reasons: list[str]
    """Why each point could not be fitted; empty for fitted points."""
    target_w: Optional[float]
    """The target power, W."""
    flatness_before: Optional[float]
    """(max - min) / mean of the fitted points' powers before."""
    flatness_after: Optional[float]
    """The same, verified at the new amplitudes."""
    worst_deviation: Optional[float]
    """The largest |P - T| / T verified."""
    verified: bool
    """The new amplitudes were played and read."""
    within_tolerance: bool
    """Every verified point within the tolerance of the target."""
    refined: bool
    """The result of the refinement pass."""
    readings: _Array
    """The meter readings each point took, its verification's included."""
    total_readings: int
    """The meter readings of the run (and its refinement), the sensor check's included."""
    seconds: float
    """The run's bench time, s."""

    def apply(self, session: Session) -> None:
        """Sets the session's amplitudes to the new ones under its value rules."""

def flatten(
    session: Session,
    system: System,
    *,
    meter: str = "tcp://127.0.0.1:5025",
    progress: Optional[Callable[[float, Optional[float]], object]] = None,
    log: Optional[Callable[[str], object]] = None,
    step_pct: float = 2.0,
    ceiling_pct: float = 100.0,
    settle_ms: float = 50.0,
    target_pct: float = 90.0,
    tolerance_pct: float = 1.0,
) -> FlattenResult:
    """Measures, fits, flattens and verifies every point with the power meter, as `aoc flatten` does."""

class FlatnessCheck:
    """What a flatness check read: one reading per point, judged against the mean; NaN where a point
    was not read or not judged."""

    f_mhz: _Array
    """Each point's frequency, MHz."""
    ampl_pct: _Array
    """Each point's amplitude as played, %."""
    phase_deg: _Array
    """Each point's phase as played, degrees."""
    power_w: _Array
    """Each point's reading, W (NaN: not played)."""
    deviation: _Array
    """(P - mean) / mean of each judged point."""
    not_judged: list[str]
    """Why each point was not judged; empty for judged points."""
    mean_w: Optional[float]
    """The mean of the judged readings, W."""
    flatness: Optional[float]
    """(max - min) / mean of the judged readings."""
    worst_deviation: Optional[float]
    """The largest |P - mean| / mean."""
    worst_f_mhz: Optional[float]
    """The frequency of that point, MHz."""
    tolerance: float
    """The tolerance judged by, as a fraction."""
    within_tolerance: bool
    """Every judged point within the tolerance of the mean, and none dark or above the ceiling."""

    def within(self, tolerance: float) -> bool:
        """The verdict for another tolerance (a fraction)."""

def check(
    session: Session,
    system: System,
    *,
    meter: str = "tcp://127.0.0.1:5025",
    progress: Optional[Callable[[float, Optional[float]], object]] = None,
    log: Optional[Callable[[str], object]] = None,
    settle_ms: float = 50.0,
    tolerance_pct: float = 1.0,
    wavelength_nm: Optional[float] = None,
) -> FlatnessCheck:
    """Reads every point once at its own amplitude and judges the readings against their mean, as
    `aoc check` does; changes nothing."""

def flatten_sweep(
    session: Session,
    sweep: Union[Sweep, _Path],
    *,
    target_pct: float = 90.0,
    log: Optional[Callable[[str], object]] = None,
) -> FlattenResult:
    """Fits and flattens a sweep recorded earlier, without hardware."""
