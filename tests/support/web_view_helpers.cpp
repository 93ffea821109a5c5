// Web view helpers of the tests.
#include "support/web_view_helpers.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <memory>

// Drives a web page from a test and waits in event loops for what the engine answers. run_js is
// the base: page_text reads the body through it, wait_for_text repeats page_text until the text
// shows, and click_link uses it to focus a link before a key event follows it. wait_for_load
// spends one deadline over all the loads it sees.
QVariant run_js(QWebEnginePage* page, const QString& script)
{
    // Shared, so a result that comes after the time-out lands nowhere harmful.
    struct Result {
        bool done = false;
        QVariant value;
        QEventLoop* loop = nullptr;
    };
    auto result = std::make_shared<Result>();
    QEventLoop loop;
    result->loop = &loop;
    page->runJavaScript(script, [result](const QVariant& value) {
        result->value = value;
        result->done = true;
        if (result->loop)
            result->loop->quit();
    });
    // An event loop, not a polling loop: polling starves the web engine.
    if (!result->done) {
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The loop is a local of this call; clearing the pointer keeps a late result from calling quit
    // on a destroyed loop.
    result->loop = nullptr;
    return result->value;
}

bool wait_for_load(QWebEnginePage* page, int timeout_ms)
{
    QSignalSpy loads(page, &QWebEnginePage::loadFinished);
    QDeadlineTimer deadline(timeout_ms);
    // A refused navigation may end first, as a failed load.
    qsizetype checked = 0;
    while (true) {
        // One wait can bring several signals, so each recorded load is looked at once before
        // waiting again.
        for (; checked < loads.size(); ++checked)
            if (loads.at(checked).at(0).toBool())
                return true;
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || !loads.wait(int(left)))
            return false;
    }
}

bool wait_for_text(QWebEnginePage* page, const QString& text, int timeout_ms)
{
    QSignalSpy loads(page, &QWebEnginePage::loadFinished);
    QDeadlineTimer deadline(timeout_ms);
    while (!page_text(page).contains(text)) {
        if (deadline.hasExpired())
            return false;
        // The end of a load, or a short while.
        (void)loads.wait(int(std::min<qint64>(100, deadline.remainingTime())));
    }
    return true;
}

QString page_text(QWebEnginePage* page)
{
    return run_js(page, QStringLiteral("document.body ? document.body.innerText : ''")).toString();
}

bool click_link(QWebEngineView* view, const QString& selector)
{
    const QString focus = QStringLiteral("(function() { const a = document.querySelector(\"%1\");"
                                         " if (!a) return false; a.focus();"
                                         " return document.activeElement === a; })()")
                              .arg(selector);
    // Also false when the script times out, as an invalid QVariant converts to false.
    if (!run_js(view->page(), focus).toBool())
        return false;
    QWidget* input = view->focusProxy();
    if (!input)
        return false;
    // The focus proxy is the widget that takes the keyboard for the view; Return then acts on the
    // link the script focused.
    QTest::sendKeyEvent(QTest::Click, input, Qt::Key_Return, '\r', Qt::NoModifier);
    return true;
}
