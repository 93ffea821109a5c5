// The console pane's one writer: time-stamped lines, newest in view.
#pragma once

#include "common/log_sink.h"

#include <QObject>
#include <QString>

class QPlainTextEdit;

// Local time of day as HH:MM:SS (24-hour clock).
QString ts();

// Writes "HH:MM:SS  message" lines into the pane. A line is in the pane's text as soon as it is
// logged, the oldest lines dropping off past the pane's block limit; the pane's view (scroll range,
// newest line in view, repaint) catches up once per turn of the event loop, before the next paint.
// So a burst of lines costs one layout and one paint, not one per line. Lines of plain Latin text
// are drawn straight from the font's glyphs; lines of any other script are shaped.
class ConsoleLogger {
public:
    // The pane is owned by the main window; the logger writes to it and sets its font's shaping.
    explicit ConsoleLogger(QPlainTextEdit* console);

    // Appends the message, one console line per line of it, the first stamped now.
    void log(const QString& message);

    // Brings the view up to date at once: scroll range, newest line in view, repaint requested.
    // Runs by itself at the next turn of the event loop after a log.
    void show_newest();

    // This logger as a sink for the lower layers.
    LogSink sink();

private:
    void _request_show_newest();

    QPlainTextEdit* console_;
    QObject show_context_; // receives the queued show_newest; gone with the logger
    bool show_requested_ = false;
};
