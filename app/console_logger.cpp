// Time-stamped console lines.
#include "app/console_logger.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTime>

QString ts()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

ConsoleLogger::ConsoleLogger(QPlainTextEdit* console) : console_(console) {}

void ConsoleLogger::log(const QString& message)
{
    console_->appendPlainText(ts() + QStringLiteral("  ") + message);
    console_->verticalScrollBar()->setValue(console_->verticalScrollBar()->maximum());
}

LogSink ConsoleLogger::sink()
{
    return [this](const QString& message) { log(message); };
}
