// Help page navigation and the help: scheme.
#include "helpui/help_page.h"

#include "common/prompts.h"
#include "helpui/help_policy.h"

#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

// Ties the help: scheme and the web page to the navigation policy. Registration comes first,
// because install_on skips a profile when the scheme is unknown. HelpPage then turns each policy
// decision into a signal, a prompt call or plain navigation, while requests that reach the scheme
// handler are denied.
void register_help_url_scheme()
{
    const QByteArray name(kHelpScheme);
    if (!QWebEngineUrlScheme::schemeByName(name).name().isEmpty())
        return;
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void HelpSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
}

void HelpSchemeHandler::install_on(QWebEngineProfile* profile)
{
    const QByteArray name(kHelpScheme);
    if (QWebEngineUrlScheme::schemeByName(name).name().isEmpty())
        return; // the web engine would warn and never call it
    // The profile does not take ownership on installing, so parenting the handler to it ties their
    // lifetimes.
    profile->installUrlSchemeHandler(name, new HelpSchemeHandler(profile));
}

HelpPage::HelpPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{
}

bool HelpPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool)
{
    const HelpNavigation decision = decide_help_navigation(url);
    switch (decision.action) {
    case HelpNavigation::Action::Allow:
    case HelpNavigation::Action::Refuse:
        break;
    case HelpNavigation::Action::LoadHelpFile:
        emit help_file_requested(decision.file_name);
        break;
    case HelpNavigation::Action::OpenExternal:
        prompts().open_url(url);
        break;
    case HelpNavigation::Action::BlockedBox:
        emit link_blocked(url);
        break;
    }
    // True for Allow alone; otherwise the link's own navigation is dropped after its action has
    // run.
    return decision.allows_navigation();
}
