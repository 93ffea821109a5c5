// The console pane's one writer: time-stamped lines, newest in view.
#pragma once

#include "common/log_sink.h"

#include <QString>

class QPlainTextEdit;

// Local time of day as HH:MM:SS (24-hour clock).
QString ts();

class ConsoleLogger {
public:
    // The pane is owned by the main window; the logger only writes to it.
    explicit ConsoleLogger(QPlainTextEdit* console);

    // Appends "HH:MM:SS  message" as one paragraph and scrolls to it.
    void log(const QString& message);

    // This logger as a sink for the lower layers.
    LogSink sink();

private:
    QPlainTextEdit* console_;
};
