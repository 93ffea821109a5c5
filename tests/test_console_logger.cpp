// The console logger on a bare pane: every line in the pane's text as soon as it is logged, in
// order, each with the stamp of its own log call; the line limit exact however the lines arrive;
// the view on the newest line after the turn of the event loop that follows.
#include "app/console_logger.h"
#include "support/test_support.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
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
