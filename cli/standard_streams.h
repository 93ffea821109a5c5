// The program's standard output and error, written through the descriptors with every write
// checked: a result that did not reach standard output (a full disk, a closed descriptor) is a
// failure, not a silent success.
#pragma once

#include <QByteArray>
#include <QTextStream>

namespace aoc {

// Keeps descriptors 0, 1 and 2 taken: one the program was started without (`>&-`) gets /dev/null
// in its place, opened so that every transfer on it fails (EBADF). A file the program opens later
// can then never become its standard output.
void hold_standard_descriptors();

// Text streams on descriptors 1 and 2.
QTextStream& standard_out();
QTextStream& standard_err();

// Writes `bytes` to standard output after the text before them.
void write_standard_out(const QByteArray& bytes);

// Flushes standard output; throws std::runtime_error ("standard output: No space left on
// device") once a write to it has failed.
void check_standard_out();

// True once anything reached standard output.
bool standard_out_written();

} // namespace aoc
