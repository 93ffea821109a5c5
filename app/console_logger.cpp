// Time-stamped console lines.
#include "app/console_logger.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>

#include <algorithm>

namespace {

// Cursor moves inside an edit block skip laying out the block they land in; outside, each move
// would lay out (shape) a line only to find a horizontal position nobody asked for.
class EditBlock {
public:
    explicit EditBlock(QTextDocument* doc)
        : cursor_(doc)
    {
        cursor_.beginEditBlock();
    }
    ~EditBlock() { cursor_.endEditBlock(); }
    QTextCursor& cursor() { return cursor_; }

private:
    QTextCursor cursor_;
};

// Removes the first `count` lines (all of them when count reaches the line count).
void drop_oldest_lines(QTextDocument* doc, int count)
{
    EditBlock edit(doc);
    QTextCursor& cursor = edit.cursor();
    cursor.setPosition(0);
    const int end =
        count < doc->blockCount() ? doc->findBlockByNumber(count).position() : doc->characterCount() - 1;
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

// Drops as many of the oldest lines as `incoming` new lines need to stay within the document's
// limit. Done before the insert, it keeps the document from doing it after, which costs a layout.
void make_room(QTextDocument* doc, int incoming)
{
    const int limit = doc->maximumBlockCount();
    const int existing = doc->isEmpty() ? 0 : doc->blockCount();
    if (limit > 0 && existing + incoming > limit)
        drop_oldest_lines(doc, existing + incoming - limit);
}

// Text made only of characters below the combining marks (U+0300: Latin, its accented letters,
// symbols such as ° and µ) draws right glyph by glyph. From there on a script may join letters,
// reorder them or stack marks, and only the shaper draws it right.
bool needs_shaping(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x0300; });
}

// The pane's font prefers no shaping, which halves the cost of laying out and painting a line;
// a line that needs shaping gets it back through its character format.
QTextCharFormat format_for(const QString& text)
{
    QTextCharFormat format;
    if (needs_shaping(text))
        format.setFontStyleStrategy(QFont::PreferDefault);
    return format;
}

void append_lines(QTextDocument* doc, const QString& text)
{
    EditBlock edit(doc);
    QTextCursor& cursor = edit.cursor();
    cursor.setPosition(doc->characterCount() - 1);
    // Explicit formats: the cursor would otherwise carry on the format of the line before.
    const QTextCharFormat format = format_for(text);
    if (!doc->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), format);
    cursor.insertText(text, format);
}

int line_count(const QString& text)
{
    return int(text.count(QLatin1Char('\n'))) + 1;
}

// The last `limit` lines of the text (all of it when limit is 0).
QString last_lines(const QString& text, int limit)
{
    if (limit <= 0)
        return text;
    qsizetype from = text.size();
    for (int lines = 0; lines < limit; ++lines) {
        from = text.lastIndexOf(QLatin1Char('\n'), from - 1);
        if (from < 0)
            return text;
    }
    return text.mid(from + 1);
}

} // namespace

QString ts()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

ConsoleLogger::ConsoleLogger(QPlainTextEdit* console)
    : console_(console)
{
    QFont font = console_->font();
    font.setStyleStrategy(QFont::PreferNoShaping);
    console_->setFont(font);
}

void ConsoleLogger::log(const QString& message)
{
    QTextDocument* doc = console_->document();
    const QString text = last_lines(ts() + QStringLiteral("  ") + message, doc->maximumBlockCount());
    {
        // The layout would tell the pane of every change, and the pane would lay out the lines at
        // its bottom anew each time; show_newest tells it once for the whole burst.
        const QSignalBlocker quiet(doc->documentLayout());
        make_room(doc, line_count(text));
        append_lines(doc, text);
    }
    _request_show_newest();
}

void ConsoleLogger::_request_show_newest()
{
    if (show_requested_)
        return;
    show_requested_ = true;
    // A posted event of normal priority: it runs before the paint requests of the same turn.
    QMetaObject::invokeMethod(
        &show_context_, [this] { show_newest(); }, Qt::QueuedConnection);
}

void ConsoleLogger::show_newest()
{
    show_requested_ = false;
    QAbstractTextDocumentLayout* layout = console_->document()->documentLayout();
    // One notice for every change held back in log(): the pane fits its scroll range to it.
    // This relies on Qt (6.4) in two ways: signals are public, so the layout's own signal may be
    // emitted from here; and the layout keeps its line state current whether or not its signals
    // are delivered (the document calls it directly), while QPlainTextEdit hears of the changes
    // only through those signals (documentSizeChanged for the scroll range, update for the
    // repaint, which the viewport update below stands for).
    emit layout->documentSizeChanged(layout->documentSize());
    console_->viewport()->update();
    QScrollBar* bar = console_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

LogSink ConsoleLogger::sink()
{
    return [this](const QString& message) { log(message); };
}
