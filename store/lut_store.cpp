// Save and store procedures of the Save / Store tab.
#include "store/lut_store.h"

#include "common/format.h"
#include "synth/download_verify.h"

#include <QFile>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

// Saves a rendered table to a file and stores one on the synthesiser as its default, reporting
// each step to a log sink that may be empty. An export writes the file, turns a false result into
// an exception with the errno cause nested in it, and then checks the file's size, which can only
// warn. A store downloads and verifies the table first, enters the Store phase, and only then
// calls Store. Failures found here are thrown as std::runtime_error; log_save_reason gets the
// nested cause back out.
void write(const LogSink& log, const QString& message)
{
    if (log)
        log(message);
}

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

// Fails with `text`; the failure carries its cause, an errno value, nested in it.
[[noreturn]] void fail_because(const QString& text, int cause)
{
    try {
        // std::throw_with_nested attaches the exception being handled at that moment, so the cause
        // must be thrown and caught before the outer failure is made.
        throw std::system_error(cause, std::generic_category());
    } catch (const std::system_error&) {
        std::throw_with_nested(std::runtime_error(text.toStdString()));
    }
}

bool write_lut(const vexa::VexaSystem& system, const vexa::CompensationTable& table, const QString& path)
{
    const std::string file = QFile::encodeName(path).toStdString();
    if (!system.IsSystem())
        return table.Save(file);
    vexa::CompensationTableExporter exporter(system);
    exporter.ProvideGlobalTable(table);
    return exporter.ExportGlobalLUT(file);
}

const QString& default_name()
{
    static const QString name = QString::fromLatin1(kDefaultTableName);
    return name;
}

// The default-file token, resolved here once for the console and for Store.
constexpr vexa::FileDefault kDefaultToken = vexa::FileDefault_DEFAULT;

QString verify_error_text(const std::optional<int>& code)
{
    return code ? QString::number(*code) : QStringLiteral("None");
}

} // namespace

void export_lut_file(const vexa::VexaSystem& system, const vexa::CompensationTable& table,
                     const QString& path, const LogSink& log)
{
    write(log, QStringLiteral("[Save] Built global table: size=%1").arg(table.Size()));
    const bool ok = write_lut(system, table, path);
    // The library's reason for a false, taken before anything else can change errno.
    const int cause = errno;
    write(log, QStringLiteral("[Save] Exporter returned: %1").arg(notation::boolean(ok)));
    if (!ok)
        fail_because(QStringLiteral("Export returned False"), cause);
    check_saved_file_size(path, log);
}

void log_save_reason(const std::exception& failure, const LogSink& log)
{
    try {
        // Does nothing when no cause is nested, so nothing is logged then. Only one level is
        // unwrapped: a cause inside the cause is not shown.
        std::rethrow_if_nested(failure);
    } catch (const std::exception& cause) {
        write(log, QStringLiteral("[Save] Reason: %1").arg(QString::fromUtf8(cause.what())));
    }
}

void check_saved_file_size(const QString& path, const LogSink& log)
{
    // With an error code, file_size reports a missing or unreadable file here instead of throwing,
    // so a finished export does not turn into a failure.
    std::error_code ec;
    const auto size =
        std::filesystem::file_size(std::filesystem::path(QFile::encodeName(path).toStdString()), ec);
    if (ec) {
        write(
            log,
            QStringLiteral("[Save] Could not stat saved file: %1").arg(QString::fromStdString(ec.message())));
        return;
    }
    write(log, QStringLiteral("[Save] File size: %1 bytes").arg(size));
    // The limit itself passes: 2047 bytes draw the warning, 2048 do not.
    if (size < std::uintmax_t(kMinLutFileBytes))
        write(log, QStringLiteral("[Save] WARNING: LUT file is unusually small; verify contents."));
}

void log_store_request(const LogSink& log)
{
    write(log, QStringLiteral("[Store] Store DEFAULT requested. name='%1'").arg(default_name()));
    write(log, QStringLiteral("[Store] FileDefault token resolved: %1").arg(int(kDefaultToken)));
}

int store_default_table(const vexa::VexaSystem& system, const vexa::CompensationTable& table,
                        double timeout_s, const LogSink& log, TransferControl* control)
{
    const DownloadVerifyResult result =
        download_and_verify_compensation(system, table, timeout_s, log, std::nullopt, control);
    // Ends the procedure before the Store phase, so a table that failed its check does not become
    // the default.
    if (!result.ok)
        fail(QStringLiteral("Download/verify failed before store (verify_err=%1)")
                 .arg(verify_error_text(result.verify_error_code)));
    // Has to come before the Store call: entering the phase is the last point at which a cancel
    // can still stop the procedure. There is no deadline to pass on, as this phase has no
    // time-out.
    if (control)
        control->enter(DevicePhase::Store, std::nullopt);

    // Stored through an object of its own, with no events subscribed on it.
    vexa::CompensationTableDownload download(system, table);
    const QString& name = default_name();
    write(log, QStringLiteral("[Store] Calling Store(file_default=%1, name='%2') ...")
                   .arg(int(kDefaultToken))
                   .arg(name));
    const int idx = download.Store(kDefaultToken, kDefaultTableName);
    write(log, QStringLiteral("[Store] Store() returned idx=%1").arg(idx));
    // Index 0 counts as a success.
    if (idx < 0)
        fail(QStringLiteral("Failed to store LUT as DEFAULT (Store() returned <0)."));
    write(log, QStringLiteral("[Store] \u2705 Stored LUT as DEFAULT startup table: '%1' (index=%2)")
                   .arg(name)
                   .arg(idx));
    return idx;
}
