// Shared fixtures of the tool's tests.
#include "support/test_support.h"

#include <QPlainTextEdit>

PromptRecorder::PromptRecorder() : saved_(prompts())
{
    Prompts& p = prompts();
    p.information = [this](QWidget*, const QString& title, const QString& text) {
        boxes.push_back({QStringLiteral("information"), title, text});
    };
    p.critical = [this](QWidget*, const QString& title, const QString& text) {
        boxes.push_back({QStringLiteral("critical"), title, text});
    };
    p.save_file_name = [this](QWidget*, const QString& caption, const QString&, const QString&) {
        save_dialog_captions << caption;
        return next_save_file_name;
    };
    p.open_url = [this](const QUrl& url) { opened_urls.push_back(url); };
}

PromptRecorder::~PromptRecorder()
{
    prompts() = saved_;
}

QStringList console_messages(const QPlainTextEdit* console)
{
    QStringList out;
    const QStringList lines = console->toPlainText().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // "HH:MM:SS  message"; continuation lines of a multi-line message carry no stamp.
        if (line.size() >= 10 && line.at(2) == QLatin1Char(':') && line.at(5) == QLatin1Char(':')
            && line.mid(8, 2) == QStringLiteral("  "))
            out << line.mid(10);
        else
            out << line;
    }
    return out;
}
