// Web view helpers of the tests.
#include "support/web_view_helpers.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <memory>

QVariant run_js(QWebEnginePage* page, const QString& script)
{
    // Shared, so a result that comes after the time-out lands nowhere harmful.
    struct Result {
        bool done = false;
        QVariant value;
    };
    auto result = std::make_shared<Result>();
    page->runJavaScript(script, [result](const QVariant& value) {
        result->value = value;
        result->done = true;
    });
    (void)QTest::qWaitFor([&] { return result->done; }, 5000);
    return result->value;
}

bool wait_for_load(QWebEnginePage* page, int timeout_ms)
{
    QSignalSpy loads(page, &QWebEnginePage::loadFinished);
    QDeadlineTimer deadline(timeout_ms);
    // A refused navigation may end first, as a failed load. The spy's own
    // event loop, not a polling loop, keeps the web engine's work flowing.
    for (qsizetype seen = 0; !deadline.hasExpired(); seen = loads.size()) {
        for (qsizetype i = seen; i < loads.size(); ++i)
            if (loads.at(i).at(0).toBool())
                return true;
        if (loads.size() == seen && !loads.wait(int(std::max<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    return false;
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
    if (!run_js(view->page(), focus).toBool())
        return false;
    QWidget* input = view->focusProxy();
    if (!input)
        return false;
    QTest::sendKeyEvent(QTest::Click, input, Qt::Key_Return, '\r', Qt::NoModifier);
    return true;
}
