// Takes the console lines written since the last take: the last line read is
// marked (a block state of the pane's document), and the lines after the mark
// are the new ones, also once the pane has dropped its oldest lines past 5000.
#pragma once

#include <QStringList>

class QPlainTextEdit;
class QTextDocument;

class ConsoleTap {
public:
    explicit ConsoleTap(QPlainTextEdit* console);

    // The new lines without their time stamps.
    QStringList take();
    // How many lines all takes returned.
    qint64 total() const { return total_; }

private:
    void mark_newest();

    QTextDocument* doc_;
    qint64 total_ = 0;
};
