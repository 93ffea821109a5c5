// A termination signal ends the event loop (a nested one too: a modal box open) instead of the
// process, says which signal it was, and a second one during the shutdown changes nothing; once
// the catcher is gone the signals have their default action again.
#include "app/signal_quit.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <csignal>

class TestSignalQuit : public QObject {
    Q_OBJECT

private slots:
    void a_signal_ends_the_event_loop_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("nested"); // raised while a modal box's own loop runs
        QTest::newRow("SIGTERM") << SIGTERM << false;
        QTest::newRow("SIGINT") << SIGINT << false;
        QTest::newRow("SIGHUP") << SIGHUP << false;
        QTest::newRow("SIGTERM in a modal loop") << SIGTERM << true;
    }
    void a_signal_ends_the_event_loop()
    {
        QFETCH(int, signal);
        QFETCH(bool, nested);
        {
            const SignalQuit catcher;
            bool nested_ended = false;
            QTimer::singleShot(0, [&] {
                if (!nested) {
                    std::raise(signal);
                    return;
                }
                QEventLoop modal;
                QTimer::singleShot(0, [&] { std::raise(signal); });
                modal.exec();
                nested_ended = true;
                std::raise(signal); // a second one while the tool shuts down
            });
            // Should the signal be lost, the loop ends anyway and the checks below fail.
            QTimer guard;
            guard.setSingleShot(true);
            connect(&guard, &QTimer::timeout, qApp, &QCoreApplication::quit);
            guard.start(10000);
            QCOMPARE(QApplication::exec(), 0);
            QVERIFY(guard.isActive());
            QCOMPARE(catcher.caught(), signal);
            QCOMPARE(nested_ended, nested);
        }
        struct sigaction now {};
        QCOMPARE(::sigaction(signal, nullptr, &now), 0);
        QVERIFY(now.sa_handler == SIG_DFL);
    }
};

QTEST_MAIN(TestSignalQuit)
#include "test_signal_quit.moc"
