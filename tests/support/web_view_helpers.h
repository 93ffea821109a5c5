// Waiting on and driving a web view in a test: scripts run to their result,
// the page's text, and a link followed as an operator follows it.
#pragma once

#include <QString>
#include <QVariant>

class QWebEnginePage;
class QWebEngineView;

// Runs a script in the page and waits for its result (invalid after 5 s).
QVariant run_js(QWebEnginePage* page, const QString& script);

// Waits for the next load of the page that succeeds; call it right after the
// call that starts the load (loads finish in the event loop, never at once).
// Waits here and below run an event loop: a polling loop starves the engine.
bool wait_for_load(QWebEnginePage* page, int timeout_ms = 10000);

// Waits until the page's text contains `text`. After a link is followed, the
// web engine may report the refused navigation and the load that follows it
// as one failed load, so the page itself tells best when it has changed.
bool wait_for_text(QWebEnginePage* page, const QString& text, int timeout_ms = 10000);

// The text of the page's body ("" before a body exists).
QString page_text(QWebEnginePage* page);

// Follows the first link that the CSS selector finds, the way a person does:
// focus it and press Return in the view. Links of a scheme the web engine does
// not know reach the navigation policy only this way. False when the link or
// the view's input widget is missing.
bool click_link(QWebEngineView* view, const QString& selector);
