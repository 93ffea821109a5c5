// The console logger on a bare pane: every line in the pane's text as soon as it is logged, in
// order, each with the stamp of its own log call; the line limit exact however the lines arrive;
// the view on the newest line after the turn of the event loop that follows.
#include "app/console_logger.h"
#include "support/test_support.h"

#include <QAbstractTextDocumentLayout>
#include <QGlyphRun>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTime>

namespace {

constexpr int kLimit = 50;

const QRegularExpression kStamp(QStringLiteral(R"(^(\d\d):(\d\d):(\d\d)  )"));

// A shown pane with the given line limit and its logger.
struct Pane {
    explicit Pane(int limit = kLimit)
    {
        edit.setMaximumBlockCount(limit);
        edit.resize(400, 120);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
    }
    QPlainTextEdit edit;
    ConsoleLogger log{&edit};
};

QStringList numbered(const QString& prefix, int first, int last)
{
    QStringList lines;
    for (int i = first; i <= last; ++i)
        lines << QStringLiteral("%1 %2").arg(prefix).arg(i);
    return lines;
}

void log_all(ConsoleLogger& log, const QStringList& messages)
{
    for (const QString& m : messages)
        log.log(m);
}

QTime stamp_of(const QString& line)
{
    const QRegularExpressionMatch m = kStamp.match(line);
    return m.hasMatch() ? QTime(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt())
                        : QTime();
}

bool shows_last_line(const QPlainTextEdit& edit)
{
    const QScrollBar* bar = edit.verticalScrollBar();
    return bar->value() == bar->maximum() && bar->maximum() > 0;
}

// A line's glyphs as laid out: glyph indexes and their positions from the first glyph on.
struct Glyphs {
    QList<quint32> indexes;
    QList<QPointF> positions;
    bool operator==(const Glyphs&) const = default;
};

// For failure messages: "index@x,y" per glyph.
char* toString(const Glyphs& g)
{
    QStringList out;
    for (qsizetype i = 0; i < g.indexes.size(); ++i)
        out << QStringLiteral("%1@%2,%3")
                   .arg(g.indexes[i])
                   .arg(g.positions.value(i).x())
                   .arg(g.positions.value(i).y());
    return qstrdup(qPrintable(out.join(QLatin1Char(' '))));
}

Glyphs glyphs_of(const QTextLayout& layout)
{
    Glyphs g;
    for (int i = 0; i < layout.lineCount(); ++i)
        for (const QGlyphRun& run : layout.lineAt(i).glyphRuns()) {
            g.indexes += run.glyphIndexes();
            g.positions += run.positions();
        }
    const QPointF origin = g.positions.isEmpty() ? QPointF() : g.positions.front();
    for (QPointF& p : g.positions)
        p -= origin;
    return g;
}

// The reference: the text laid out on one line on its own, in the font with the given strategy.
Glyphs laid_out(const QString& text, QFont font, QFont::StyleStrategy strategy)
{
    font.setStyleStrategy(strategy);
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    return glyphs_of(layout);
}

// The pane's last line as the pane lays it out.
Glyphs last_line_glyphs(QPlainTextEdit& edit)
{
    const QTextBlock block = edit.document()->lastBlock();
    edit.document()->documentLayout()->blockBoundingRect(block); // lays the block out
    return glyphs_of(*block.layout());
}

} // namespace

class TestConsoleLogger : public QObject {
    Q_OBJECT

private slots:
    // Lines of one turn are all in the text at once, in order, before any event is processed.
    void linesAreInTheTextWhenLogged()
    {
        Pane pane;
        QSignalSpy changes(&pane.edit, &QPlainTextEdit::textChanged);
        log_all(pane.log, numbered(QStringLiteral("line"), 1, 5));
        QCOMPARE(console_messages(&pane.edit), numbered(QStringLiteral("line"), 1, 5));
        QCOMPARE(changes.count(), 5); // one change per line, as each is logged
    }

    // Each line carries the time of its own log call, not of the turn that shows it.
    void eachLineStampedWhenLogged()
    {
        Pane pane;
        const QTime before = QTime::currentTime().addMSecs(-1000);
        pane.log.log(QStringLiteral("first"));
        QTest::qSleep(1100); // the clock's second moves on before the next line
        pane.log.log(QStringLiteral("second"));
        const QTime after = QTime::currentTime().addMSecs(1000);
        const QStringList lines = pane.edit.toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        const QTime first = stamp_of(lines.at(0));
        const QTime second = stamp_of(lines.at(1));
        QVERIFY2(first.isValid() && second.isValid(), qPrintable(lines.join(QLatin1Char('|'))));
        QVERIFY(before <= first && second <= after);
        QVERIFY2(first < second, qPrintable(lines.join(QLatin1Char('|'))));
    }

    // Past the limit the oldest lines go, exactly as many as came in; multi-line messages count
    // their lines, and only their first line is stamped.
    void limitExactAcrossBursts()
    {
        Pane pane;
        log_all(pane.log, numbered(QStringLiteral("a"), 1, kLimit - 1));
        pane.log.log(QStringLiteral("b1\nb2\nb3"));
        QCOMPARE(pane.edit.document()->blockCount(), kLimit);
        QStringList expected = numbered(QStringLiteral("a"), 3, kLimit - 1) << "b1"
                                                                            << "b2"
                                                                            << "b3";
        QCOMPARE(console_messages(&pane.edit), expected);
        QVERIFY(kStamp.match(pane.edit.document()->findBlockByNumber(kLimit - 3).text()).hasMatch());
        QVERIFY(!kStamp.match(pane.edit.document()->lastBlock().text()).hasMatch());

        QCoreApplication::processEvents();
        log_all(pane.log, numbered(QStringLiteral("c"), 1, 7));
        QCoreApplication::processEvents();
        QCOMPARE(pane.edit.document()->blockCount(), kLimit);
        QCOMPARE(console_messages(&pane.edit).mid(kLimit - 7), numbered(QStringLiteral("c"), 1, 7));
        QCOMPARE(console_messages(&pane.edit).first(), QStringLiteral("a 10"));
    }

    // A message longer than the whole limit leaves its last lines only.
    void messageLongerThanTheLimit()
    {
        Pane pane;
        log_all(pane.log, numbered(QStringLiteral("old"), 1, 10));
        pane.log.log(numbered(QStringLiteral("long"), 1, kLimit + 20).join(QLatin1Char('\n')));
        QCOMPARE(pane.edit.document()->blockCount(), kLimit);
        QCOMPARE(console_messages(&pane.edit), numbered(QStringLiteral("long"), 21, kLimit + 20));
        pane.log.log(QStringLiteral("after"));
        QCOMPARE(console_messages(&pane.edit).last(), QStringLiteral("after"));
        QCOMPARE(console_messages(&pane.edit).first(), QStringLiteral("long 22"));
    }

    // The view follows before the next paint: the newest line is in view after the turn, even if
    // the operator had scrolled away, and at once when asked.
    void viewOnNewestLineAfterTheTurn()
    {
        Pane pane;
        log_all(pane.log, numbered(QStringLiteral("fill"), 1, 30));
        QCoreApplication::processEvents();
        QVERIFY(shows_last_line(pane.edit));

        pane.edit.verticalScrollBar()->setValue(0);
        log_all(pane.log, numbered(QStringLiteral("more"), 1, 30));
        QCoreApplication::processEvents();
        QVERIFY(shows_last_line(pane.edit));
        const QTextBlock last = pane.edit.document()->lastBlock();
        QVERIFY(pane.edit.cursorRect(QTextCursor(last)).bottom() <= pane.edit.viewport()->height());

        pane.edit.verticalScrollBar()->setValue(0);
        pane.log.log(QStringLiteral("asked"));
        pane.log.show_newest();
        QVERIFY(shows_last_line(pane.edit));
    }

    // 20,000 lines in bursts at a limit of 5000: the count stays at the limit and the newest are kept.
    void longRunStaysAtTheLimit()
    {
        Pane pane(5000);
        for (int burst = 0; burst < 4000; ++burst) {
            log_all(pane.log, numbered(QStringLiteral("run %1").arg(burst), 1, 5));
            QCoreApplication::processEvents();
        }
        QCOMPARE(pane.edit.document()->blockCount(), 5000);
        const QStringList lines = console_messages(&pane.edit);
        QCOMPARE(lines.first(), QStringLiteral("run 3000 1"));
        QCOMPARE(lines.last(), QStringLiteral("run 3999 5"));
        QVERIFY(shows_last_line(pane.edit));
    }

    // A line is drawn as its script needs: plain Latin text glyph by glyph as the font has it (the
    // fast way), joined letters, clusters and marks through the shaper. Each line is compared with
    // the same text laid out on its own by both ways; the rows are chosen so that the two differ.
    void linesDrawnAsTheirScriptNeeds_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("shaped");
        QTest::newRow("Latin, kerning pairs") << QStringLiteral("[Save] AVATAR To WAVE Ty.lut") << false;
        QTest::newRow("Arabic file name")
            << QStringLiteral("[Save] Export requested: /home/op/\u062A\u062C\u0631\u0628\u0629.lut") << true;
        QTest::newRow("combining marks")
            << QStringLiteral("[Save] re\u0301sume\u0301 n\u0303 a\u0308.lut") << true;
    }
    void linesDrawnAsTheirScriptNeeds()
    {
        QFETCH(QString, message);
        QFETCH(bool, shaped);
        Pane pane;
        pane.edit.setLineWrapMode(QPlainTextEdit::NoWrap); // one line each, as in the reference
        pane.log.log(QStringLiteral("before"));
        pane.log.log(message);
        const QString text = pane.edit.document()->lastBlock().text();
        const Glyphs with_shaping = laid_out(text, pane.edit.font(), QFont::PreferDefault);
        const Glyphs without = laid_out(text, pane.edit.font(), QFont::PreferNoShaping);
        QVERIFY2(with_shaping != without, "the row does not tell the two ways apart");
        QCOMPARE(last_line_glyphs(pane.edit), shaped ? with_shaping : without);
        // The line after is plain again.
        pane.log.log(QStringLiteral("[Save] AVATAR To WAVE Ty"));
        const QString after = pane.edit.document()->lastBlock().text();
        QCOMPARE(last_line_glyphs(pane.edit), laid_out(after, pane.edit.font(), QFont::PreferNoShaping));
    }

    // The store's success line shows its check mark from a font that has it, not as a box.
    void checkMarkHasAGlyph()
    {
        Pane pane;
        pane.log.log(
            QStringLiteral("[Store] \u2705 Stored LUT as DEFAULT startup table: 'LUTDFLT' (index=0)"));
        const QTextBlock block = pane.edit.document()->lastBlock();
        pane.edit.document()->documentLayout()->blockBoundingRect(block);
        bool drawn = false;
        for (const QGlyphRun& run : block.layout()->lineAt(0).glyphRuns())
            drawn = drawn || (run.rawFont().supportsCharacter(0x2705u) && !run.glyphIndexes().contains(0u));
        QVERIFY2(drawn, "no font on this machine has U+2705");
    }

    // The logger may go before its pane; a queued view update then does nothing.
    void loggerGoneBeforeTheTurn()
    {
        QPlainTextEdit edit;
        {
            ConsoleLogger log(&edit);
            log.log(QStringLiteral("last words"));
        }
        QCoreApplication::processEvents();
        QCOMPARE(console_messages(&edit), QStringList{QStringLiteral("last words")});
    }
};

QTEST_MAIN(TestConsoleLogger)
#include "test_console_logger.moc"
