// The rules every edit of a control point obeys, and the scales of the point and RF drive sliders.
#pragma once

namespace tuning {

// The larger of lo and (the smaller of hi and x).
double clamp(double x, double lo, double hi);

// Frequencies are at least 0 MHz; there is no upper bound.
double floor_frequency(double f_mhz);

// Amplitudes lie within 0 to 100 %; NaN for NaN, which no caller stores.
double clamp_amplitude(double ampl_pct);

// The phase moved by the fewest whole turns that bring it into -180 to 180 degrees; 180 and -180
// themselves stay (540 gives 180, -540 gives -180, 181 gives -179). Exact and in constant time for
// every finite value; NaN for infinities and NaN.
double wrap_phase(double phase_deg);

// The point sliders count hundredths: value x 100 rounded to the nearest whole number, ties to
// even (0.125 gives 12), then kept within the slider's range.
int to_slider(double value, int minimum, int maximum);
double from_slider(int slider_value);

// The RF drive sliders count tenths of a percent: a level rounds to the nearest tenth.
int rf_to_slider(double percent);
double rf_from_slider(int slider_value);

} // namespace tuning
