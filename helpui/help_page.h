// The help view's web page, which applies the navigation policy, and the
// help: URL scheme that lets links between help pages reach it.
#pragma once

#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

// Registers the help: scheme with the web engine. Links of a scheme the web
// engine does not know reach the navigation policy only when the operator
// clicks them; registered, they reach it from scripts and loads too. Call it
// before the application object is created; later calls do nothing.
void register_help_url_scheme();

// Answers requests for help: URLs that get past the navigation policy (a
// resource such as <img src="help://...">, or a host other than "open"):
// help pages are loaded by the overlay, never fetched through the scheme.
class HelpSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // Installs a handler on the profile when the scheme is registered.
    static void install_on(QWebEngineProfile* profile);
};

// The page knows nothing of the widget that shows it: what the policy asks of
// the view (another help page, a box about a blocked link) it asks through
// signals, answered at once by a direct connection.
class HelpPage : public QWebEnginePage {
    Q_OBJECT
public:
    HelpPage(QWebEngineProfile* profile, QObject* parent);

signals:
    // A link to another page of the help folder.
    void help_file_requested(const QString& file_name);
    // A link the policy refuses with a box.
    void link_blocked(const QUrl& url);

protected:
    // Every navigation, whatever its type or frame, goes through the policy.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
};
