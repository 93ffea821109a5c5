// Replacing a file so that a crash or a power cut leaves the old file or the new one, whole, and
// never a part or an empty name: the new bytes go to a temporary file beside the old one, which is
// flushed to the disk and renamed over the old name, and then the folder is flushed too, as the
// rename lives in its list of entries (a temporary file and a rename alone, as QSaveFile does
// them, can lose the rename). Sessions, autosaves, sweep CSV files and `aoc render` write so.
//
// A link is followed and the file it names replaced, as an editor replaces it. Nothing but a
// regular file (or a new name) is ever replaced: a device node, a FIFO or a folder is refused, not
// renamed over, and so is a file that may not be written (made read-only). A new file gets the
// mode a plain create gives it (0666 less the umask), a replaced one keeps its mode.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Why a new file may not take the place of `path`, after links: it names a device node, a FIFO
// or a folder ("not a regular file, so it is not replaced"). Nothing for a regular file or a new
// name. For writers that write in place of the durable write, so that they refuse what it does.
[[nodiscard]] std::optional<QString> not_replaceable(const QString& path);

// Writes `bytes` to `path`. Returns why it failed, in the system's words ("No space left on
// device"), or nothing when the file is written.
[[nodiscard]] std::optional<QString> write_file_durably(const QString& path, const QByteArray& bytes);

// The same for a writer that writes a file by its name (the synthesiser library's exporter):
// `write` writes the new file at the temporary name it is given. What it throws passes on, the
// temporary file removed.
[[nodiscard]] std::optional<QString> write_file_durably(const QString& path,
                                                        const std::function<void(const QString&)>& write);
