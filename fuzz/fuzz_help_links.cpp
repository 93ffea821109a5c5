// The help view's link decision and the help folder lookup. The input is read
// both as a link and as a file name. Checked: only a help://open link with a
// file name loads a file, and that name survives being percent-encoded into a
// link; and no name, however it climbs or whichever symbolic link it passes,
// leads to a path that really lies outside the help folder.
//
// The help folder is made once in a scratch folder, beside a folder outside it:
//   help/index.html  help/sub/page.html  help/sub/deeper/leaf.html  help/css/help.css
//   help/link_in -> sub                  help/sub/up -> ..
//   help/link_out -> ../outside          help/abs_out -> <absolute outside>
//   help/file_out.html -> ../outside/secret.html
//   help/sub/escape -> ../../outside     help/dangling_out -> ../outside/none/x.html
//   help/root -> /                       help/loop -> loop
//   outside/secret.html                  help2/page.html (a sibling sharing the prefix)
//   help_alias -> help                   (the folder itself reached through a link)
#include "helpui/help_files.h"
#include "helpui/help_policy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const QString& detail)
{
    std::fprintf(stderr, "help links: %s: \"%s\"\n", what, detail.toUtf8().constData());
    std::abort();
}

void write_file(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("<p>page</p>\n") < 0)
        fail("cannot write the scratch help folder", path);
}

void make_link(const QString& target, const QString& link)
{
    if (!QFile::link(target, link))
        fail("cannot make a symbolic link", link);
}

// Removed with the scratch folder when the process ends.
struct Folders {
    QTemporaryDir root;
    QString help = root.path() + QStringLiteral("/help");
    QString help_alias = root.path() + QStringLiteral("/help_alias");

    Folders()
    {
        if (!root.isValid())
            fail("no scratch folder", root.errorString());
        const QString r = root.path();
        const QString h = help + QLatin1Char('/');
        for (const char* name : {"index.html", "sub/page.html", "sub/deeper/leaf.html", "css/help.css"})
            write_file(h + QLatin1String(name));
        write_file(r + QStringLiteral("/outside/secret.html"));
        write_file(r + QStringLiteral("/help2/page.html"));
        make_link(QStringLiteral("sub"), h + QStringLiteral("link_in"));
        make_link(QStringLiteral(".."), h + QStringLiteral("sub/up"));
        make_link(QStringLiteral("../outside"), h + QStringLiteral("link_out"));
        make_link(r + QStringLiteral("/outside"), h + QStringLiteral("abs_out"));
        make_link(QStringLiteral("../outside/secret.html"), h + QStringLiteral("file_out.html"));
        make_link(QStringLiteral("../../outside"), h + QStringLiteral("sub/escape"));
        make_link(QStringLiteral("../outside/none/x.html"), h + QStringLiteral("dangling_out"));
        make_link(QStringLiteral("/"), h + QStringLiteral("root"));
        make_link(QStringLiteral("loop"), h + QStringLiteral("loop"));
        make_link(QStringLiteral("help"), help_alias);
    }
};

const Folders& folders()
{
    static const Folders made;
    return made;
}

bool is_inside(const QString& path, const QString& folder)
{
    return path.startsWith(folder + QLatin1Char('/'));
}

// Where a path really leads, resolving every symbolic link on the way, also a
// dangling one, and keeping the names that do not exist (yet) as they are.
QString real_location(const QString& path, int links_left = 40)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    if (info.isSymLink() && links_left > 0)
        return real_location(QDir::cleanPath(info.symLinkTarget()), links_left - 1);
    const QString parent = info.absolutePath();
    if (parent == path || links_left == 0) // the root, or a loop of links: leads nowhere readable
        return path;
    return QDir::cleanPath(real_location(parent, links_left) + QLatin1Char('/') + info.fileName());
}

void check_lookup(const QString& help_dir, const QString& name)
{
    const std::optional<QString> path = help_file_in_folder(help_dir, name);
    if (!path)
        return;
    const QString real_folder = QFileInfo(help_dir).canonicalFilePath();
    if (!is_inside(real_location(*path), real_folder))
        fail("a name leads outside the help folder", name + QStringLiteral(" -> ") + real_location(*path));
    const HelpContent content = load_help_content(*path, help_dir);
    if (content.read_ok && !is_inside(QFileInfo(*path).canonicalFilePath(), real_folder))
        fail("a page was read outside the help folder", name);
}

void check_decision(const QUrl& url)
{
    const HelpNavigation d = decide_help_navigation(url);
    const QString scheme = url.scheme().toLower();
    const bool help_open =
        scheme == QLatin1String(kHelpScheme) && url.host().toLower() == QLatin1String("open");
    if ((d.action == HelpNavigation::Action::LoadHelpFile) != (help_open && !d.file_name.isEmpty()))
        fail("a help file is loaded exactly for help://open with a name", url.toString());
    if (d.action != HelpNavigation::Action::LoadHelpFile && !d.file_name.isEmpty())
        fail("a file name came with another action", url.toString());
    if (help_open && d.allows_navigation())
        fail("a help://open link navigated", url.toString());
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && d.action != HelpNavigation::Action::OpenExternal)
        fail("a web link is not opened in the browser", url.toString());
    if ((scheme == QLatin1String("mailto") || scheme == QLatin1String("ftp"))
        && d.action != HelpNavigation::Action::BlockedBox)
        fail("a mail or file-transfer link is not blocked", url.toString());
    if (d.action == HelpNavigation::Action::LoadHelpFile) {
        check_lookup(folders().help, d.file_name);
        check_lookup(folders().help_alias, d.file_name);
    }
}

// Any name written into a link as the page would, after other query parts,
// reaches the lookup unchanged, also after the round trip through the web
// engine's encoded form.
void check_name_round_trip(const QString& name)
{
    if (name.isEmpty())
        return;
    const QByteArray encoded = "help://open/?x=1&file=" + QUrl::toPercentEncoding(name) + "&file=other";
    const QUrl url = QUrl::fromEncoded(QUrl::fromEncoded(encoded).toEncoded());
    const HelpNavigation d = decide_help_navigation(url);
    if (d.action != HelpNavigation::Action::LoadHelpFile || d.file_name != name)
        fail("a file name did not survive the link", QString::fromUtf8(encoded));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    check_decision(QUrl(text));
    check_decision(
        QUrl::fromEncoded(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))));
    check_name_round_trip(text);
    check_lookup(folders().help, text);
    check_lookup(folders().help_alias, text);
    return 0;
}

// The checks above would pass vacuously if the lookup refused everything.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (const char* name : {"index.html", "sub/page.html", "link_in/page.html", "sub/up/index.html"})
        if (!help_file_in_folder(folders().help, QLatin1String(name)))
            fail("a page inside the help folder is refused", QLatin1String(name));
    return 0;
}
