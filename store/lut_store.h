// Writing the rendered LUT to a file and storing it on the synthesiser as the
// power-up default table.
#pragma once

#include "common/log_sink.h"
#include "synth/transfer_control.h"

#include <vexalib/vexalib.h>

#include <QString>

#include <exception>

// Name of the default table in the synthesiser's file system.
inline constexpr char kDefaultTableName[] = "LUTDFLT";
// Each of the download and verify waits of a store, unless the operator says otherwise.
inline constexpr double kDefaultStoreTimeoutS = 60.0;
// A file of a full table is at least this big; smaller ones draw a warning.
inline constexpr qint64 kMinLutFileBytes = 2048;

// Writes `table` to `path`: through the system's exporter, or, without a
// system (no-device mode), through the table's own Save. Logs each step
// ("[Save] ..."), throws "Export returned False" when nothing was written (with
// the library's reason nested in it, see log_save_reason), then checks the
// file's size (never throws for that).
void export_lut_file(const vexa::VexaSystem& system, const vexa::CompensationTable& table,
                     const QString& path, const LogSink& log);

// Logs "[Save] Reason: ..." with the cause nested in a save's failure, such
// as the library's reason for a false export; nothing for a failure without one.
void log_save_reason(const std::exception& failure, const LogSink& log);

// Logs the size of the file at `path` and warns when it is below kMinLutFileBytes.
void check_saved_file_size(const QString& path, const LogSink& log);

// The store's opening lines, before its table is rendered: the request for
// kDefaultTableName and the default-file token it is stored with.
void log_store_request(const LogSink& log);

// Downloads and verifies `table` (each wait up to `timeout_s`), then stores it
// as the default table kDefaultTableName. Returns the stored index; throws on
// a failed download or verify, a time-out, a negative index or a library
// failure, and WaitCancelled when `control` was cancelled before the Store
// phase (entered through it, which commits).
int store_default_table(const vexa::VexaSystem& system, const vexa::CompensationTable& table,
                        double timeout_s, const LogSink& log, TransferControl* control = nullptr);
