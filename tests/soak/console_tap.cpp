/*
 * Reads a text pane backwards from its last block to the block marked by the previous read, then
 * moves the mark to the end.
 */
#include "soak/console_tap.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>

namespace {

constexpr int kRead = 0x50a6;

QString without_stamp(const QString& line)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  "));
    return QString(line).remove(stamp);
}

} // namespace

ConsoleTap::ConsoleTap(QPlainTextEdit* console)
    : doc_(console->document())
{
    mark_newest();
}

QStringList ConsoleTap::take()
{
    QStringList lines;
    // Prepending restores the written order; if the marked block is gone, the walk ends at the
    // first block.
    for (QTextBlock b = doc_->lastBlock(); b.isValid() && b.userState() != kRead; b = b.previous())
        lines.prepend(without_stamp(b.text()));
    mark_newest();
    total_ += lines.size();
    return lines;
}

void ConsoleTap::mark_newest()
{
    doc_->lastBlock().setUserState(kRead);
}
