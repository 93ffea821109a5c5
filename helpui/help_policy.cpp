// Navigation policy of the help view.
#include "helpui/help_policy.h"

#include <QStringList>

namespace {

const QString kOpenHost = QStringLiteral("open");
const QString kFileKey = QStringLiteral("file=");

bool is_one_of(const QString& scheme, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (scheme == QLatin1String(name))
            return true;
    return false;
}

} // namespace

QString help_link_file_name(const QUrl& url)
{
    // Split the encoded query, so an encoded "&" inside a name stays in it.
    const QStringList parts = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
    for (const QString& part : parts)
        if (part.startsWith(kFileKey))
            return QUrl::fromPercentEncoding(part.mid(kFileKey.size()).toUtf8());
    return {};
}

HelpNavigation decide_help_navigation(const QUrl& url)
{
    using Action = HelpNavigation::Action;
    const QString scheme = url.scheme().toLower();

    if (scheme == QLatin1String(kHelpScheme) && url.host().toLower() == kOpenHost) {
        const QString name = help_link_file_name(url);
        if (name.isEmpty())
            return {Action::Refuse, {}};
        return {Action::LoadHelpFile, name};
    }
    if (is_one_of(scheme, {"http", "https"}))
        return {Action::OpenExternal, {}};
    if (is_one_of(scheme, {"data", "about", "qrc", "chrome"}))
        return {Action::Allow, {}};
    // The pages we ship (help/*.html) link each other only through help://open;
    // their stylesheet and images are loads, not navigations. So the two
    // allowing rules below (file: and any unknown scheme) serve only links a
    // page author writes by hand: such a file: link shows the file directly,
    // outside the folder check and load rules of help_files.h, and an unknown
    // scheme is left to the web engine. They pass on purpose, as the policy
    // has always let them; a new page should link through help://open.
    if (url.isLocalFile() || scheme == QLatin1String("file"))
        return {Action::Allow, {}};
    if (is_one_of(scheme, {"mailto", "ftp"}))
        return {Action::BlockedBox, {}};
    return {Action::Allow, {}};
}
