// The files a command line names. "-" is standard input for an input and standard output for -o.
// The library and the session code read and write regular files by their path (bounded, header
// first; written atomically, renamed over the old file); anything else goes through a temporary
// regular file here: an input's bytes are read into one, an output is written to one and its
// bytes copied on. Nothing but a regular file is ever renamed over.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace aoc {

// The longest a FIFO or a device may keep an input or output waiting (no writer, no reader, no
// bytes) before the command gives up, so that a FIFO nobody opens cannot hang a script.
inline constexpr std::chrono::seconds kStreamWaitLimit{5};

// What a command reads from an input.
enum class InputKind { Lut, Session, LutOrSession };

// The start of what `fd` holds that a reader of `kind` needs, read no further: for a LUT file its
// magic, its header, then the entries and checksum the header announces and one byte more (so that
// data after the checksum shows); a LUT reader stops at another magic or an entry count beyond the
// largest table, a session reader one byte past the largest session. Each wait for bytes lasts at
// most `wait_limit` when one is given. Throws naming `name` when reading fails or waits too long.
QByteArray read_input_start(int fd, InputKind kind, const QString& name,
                            std::optional<std::chrono::milliseconds> wait_limit);

// The start of the file at `path` as read_input_start reads it; nothing when the file cannot be
// opened (its reader says why).
QByteArray read_file_start(const QString& path, InputKind kind);

// An input as a regular file's path: the name itself, or, for standard input, a FIFO or a
// character device, a temporary copy of read_input_start's bytes, kept as long as the object.
// Standard input can be named once per command (a usage error else).
class InputFile {
public:
    InputFile(const QString& name, InputKind kind);
    const QString& path() const { return path_; }

private:
    std::unique_ptr<QTemporaryDir> copy_;
    QString path_;
};

// A command's output file (-o). A regular file, a link to one or a new name is written by the
// command's own writer; standard output ("-"), a character device or a FIFO is written in place
// with the bytes that writer gives; anything else is refused when the object is made, before any
// work is done.
class OutputFile {
public:
    explicit OutputFile(const QString& name);
    bool is_standard_output() const { return kind_ == Kind::StandardOutput; }
    // The name as messages and results give it.
    QString shown_name() const;
    // Writes the file: `write_file` writes a regular file at the path it is given.
    void write(const std::function<void(const QString& path)>& write_file) const;

private:
    enum class Kind { Regular, StandardOutput, InPlace };
    QString name_;
    Kind kind_ = Kind::Regular;
};

// The failure of a writer on the file `name`, with the cause nested in `failure`: "Could not write
// out.lut: No such file or directory".
[[noreturn]] void fail_to_write(const QString& name, const std::exception& failure);

} // namespace aoc
