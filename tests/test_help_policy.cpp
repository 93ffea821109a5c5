// Help view navigation policy, help folder containment and the load rules,
// as plain functions (no web engine).
#include "helpui/help_files.h"
#include "helpui/help_policy.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Lets the test table hold the enum in a column and QFETCH read it back. It has to stand outside
// any namespace and before the first use; the alias Action names the same type and is covered too.
Q_DECLARE_METATYPE(HelpNavigation::Action)

namespace {

using Action = HelpNavigation::Action;

} // namespace

// navigation() needs no files, containment() works on the tree containment_data() builds in _root,
// and the last two tests make a folder of their own. So each test can be run alone.
class TestHelpPolicy : public QObject {
    Q_OBJECT

private slots:
    void navigation_data();
    void navigation();
    void containment_data();
    void containment();
    void load_rules();
    void fallback_pages_are_escaped();

private:
    QTemporaryDir _root; // help/ and a file beside it, outside the help folder
    // Gives a path and creates nothing; the folder appears when containment_data() writes its
    // first page.
    QString help_dir() const { return _root.filePath(QStringLiteral("help")); }
};

void TestHelpPolicy::navigation_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<Action>("action");
    // Empty in the rows whose action is not LoadHelpFile, as the decision names a file for that
    // action alone.
    QTest::addColumn<QString>("file_name");

    // Links between help pages: a usable file= loads that page, anything else
    // is refused; both ways the view itself does not navigate.
    QTest::newRow("help link") << "help://open?file=tab2_tuning.html" << Action::LoadHelpFile
                               << "tab2_tuning.html";
    // The engine puts a "/" between host and query, so the policy must take "open" with an empty
    // path and with "/" alike.
    QTest::newRow("help link as the engine reports it")
        << "help://open/?file=tab2_Finding_Bragg.html" << Action::LoadHelpFile << "tab2_Finding_Bragg.html";
    QTest::newRow("file= after another part")
        << "help://open?x=1&file=tab2_tuning.html" << Action::LoadHelpFile << "tab2_tuning.html";
    QTest::newRow("first file= wins")
        << "help://open?file=a.html&file=b.html" << Action::LoadHelpFile << "a.html";
    QTest::newRow("host in capitals") << "help://OPEN?file=a.html" << Action::LoadHelpFile << "a.html";
    QTest::newRow("scheme in capitals") << "HELP://open?file=a.html" << Action::LoadHelpFile << "a.html";
    QTest::newRow("encoded blank") << "help://open?file=my%20page.html" << Action::LoadHelpFile
                                   << "my page.html";
    // The query has to be split at "&" before %26 is decoded. The other way round,
    // "file=a%26b.html" would fall into "file=a" and "b.html", and the page asked for would be
    // "a".
    QTest::newRow("encoded ampersand stays in the name")
        << "help://open?file=a%26b.html" << Action::LoadHelpFile << "a&b.html";
    // The policy judges the form of a link, not where its name leads. Refusing this name is the
    // task of help_file_in_folder(), which containment() checks with the same "../secret.html".
    QTest::newRow("traversal name is passed on for the folder check")
        << "help://open?file=../secret.html" << Action::LoadHelpFile << "../secret.html";
    QTest::newRow("empty file=") << "help://open?file=" << Action::Refuse << "";
    QTest::newRow("no query") << "help://open" << Action::Refuse << "";
    QTest::newRow("no file= part") << "help://open?x=1" << Action::Refuse << "";
    // "xfile=" contains "file=", so a plain search in the query would find a name here; the key
    // has to match from the start of a part.
    QTest::newRow("file= not at a part's start") << "help://open?xfile=a.html" << Action::Refuse << "";
    // Only the host "open" has a meaning to the policy; another host of the same scheme is treated
    // like an unknown link and left to the view.
    QTest::newRow("help, other host") << "help://elsewhere?file=a.html" << Action::Allow << "";

    // Web links go to the system browser.
    QTest::newRow("http") << "http://example.org/page" << Action::OpenExternal << "";
    QTest::newRow("https") << "https://example.org/" << Action::OpenExternal << "";
    QTest::newRow("HTTPS in capitals") << "HTTPS://EXAMPLE.ORG/DOC" << Action::OpenExternal << "";

    // The engine's own and local content.
    QTest::newRow("data") << "data:text/html;charset=UTF-8,%3Cp%3Ex%3C/p%3E" << Action::Allow << "";
    QTest::newRow("about") << "about:blank" << Action::Allow << "";
    QTest::newRow("qrc") << "qrc:/help/page.html" << Action::Allow << "";
    QTest::newRow("chrome") << "chrome://gpu" << Action::Allow << "";
    // Relative links in a help page resolve against a file: base URL, so refusing this scheme
    // would stop them from opening.
    QTest::newRow("file") << "file:///usr/share/doc/page.html" << Action::Allow << "";
    QTest::newRow("FILE in capitals") << "FILE:///tmp/page.html" << Action::Allow << "";

    // Mail and file transfer are blocked with a note to the operator.
    QTest::newRow("mailto") << "mailto:service@example.org" << Action::BlockedBox << "";
    QTest::newRow("MAILTO in capitals") << "MAILTO:service@example.org" << Action::BlockedBox << "";
    QTest::newRow("ftp") << "ftp://example.org/lut.zip" << Action::BlockedBox << "";

    // Anything else is left to the view.
    QTest::newRow("unknown scheme") << "tel:+100" << Action::Allow << "";
    QTest::newRow("no scheme") << "page2.html" << Action::Allow << "";
}

void TestHelpPolicy::navigation()
{
    QFETCH(QString, url);
    QFETCH(Action, action);
    QFETCH(QString, file_name);

    const HelpNavigation decision = decide_help_navigation(QUrl(url));
    QCOMPARE(decision.action, action);
    QCOMPARE(decision.file_name, file_name);
    // True for Allow alone. A web link handed to the system browser or a blocked mail link
    // therefore leaves the view on its page, just as a refused one does.
    QCOMPARE(decision.allows_navigation(), action == Action::Allow);
}

// Builds the tree as well as the table, because some rows need the temporary folder's real path.
// The links cover targets inside, outside, missing and circular.
void TestHelpPolicy::containment_data()
{
    QVERIFY(_root.isValid());
    const QString help = help_dir();
    write_file(help + QStringLiteral("/page.html"), "<p>page</p>");
    write_file(help + QStringLiteral("/sub/inner.html"), "<p>inner</p>");
    write_file(_root.filePath(QStringLiteral("secret.html")), "<p>secret</p>");
    write_file(_root.filePath(QStringLiteral("elsewhere/other.html")), "<p>other</p>");
    // The name lies in the help folder and has no "..", so comparing names would accept it; only
    // following the link shows that it leads out.
    QVERIFY(
        QFile::link(_root.filePath(QStringLiteral("secret.html")), help + QStringLiteral("/link_out.html")));
    QVERIFY(QFile::link(_root.filePath(QStringLiteral("elsewhere")), help + QStringLiteral("/dir_out")));
    QVERIFY(QFile::link(help + QStringLiteral("/page.html"), help + QStringLiteral("/link_in.html")));
    // A relative target counts from the folder the link is in: help/sub/up leads to help itself.
    QVERIFY(QFile::link(QStringLiteral(".."), help + QStringLiteral("/sub/up")));
    // The target does not exist, so Qt has no canonical path for it, just as for a page that is
    // simply missing. The two must still be told apart: this one is refused, while nothing.html is
    // accepted.
    QVERIFY(
        QFile::link(QStringLiteral("../elsewhere/none.html"), help + QStringLiteral("/dangling_out.html")));
    // A link to itself has no end that could be checked, and it is expected to be refused.
    QVERIFY(QFile::link(QStringLiteral("loop.html"), help + QStringLiteral("/loop.html")));

    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // relative to the help folder; empty: refused

    QTest::newRow("page") << "page.html"
                          << "page.html";
    QTest::newRow("page in a subfolder") << "sub/inner.html"
                                         << "sub/inner.html";
    QTest::newRow("climbing back in") << "sub/../page.html"
                                      << "page.html";
    // No path means refused, not missing. A missing page inside the folder keeps its path, so that
    // load_help_content() can name it to the reader.
    QTest::newRow("missing page stays for the missing-file page") << "nothing.html"
                                                                  << "nothing.html";
    QTest::newRow("link inside the folder") << "link_in.html"
                                            << "link_in.html";
    // The path comes back with the link's name still in it, not as the page.html it leads to:
    // links are followed for the check, not for the result.
    QTest::newRow("through a link back up, still inside") << "sub/up/page.html"
                                                          << "sub/up/page.html";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("parent") << "../secret.html"
                            << "";
    // One step up leaves sub, the second leaves the help folder. Compare "sub/../page.html", which
    // takes one step and stays inside.
    QTest::newRow("parent through a subfolder") << "sub/../../secret.html"
                                                << "";
    QTest::newRow("parent, missing file") << "../nothing.html"
                                          << "";
    QTest::newRow("just ..") << ".."
                             << "";
    QTest::newRow("absolute path outside") << _root.filePath(QStringLiteral("secret.html")) << "";
    // Refused although the file is inside: a name has to be relative to the help folder.
    QTest::newRow("absolute path inside") << help + QStringLiteral("/page.html") << "";
    QTest::newRow("link to a file outside") << "link_out.html"
                                            << "";
    QTest::newRow("through a linked folder outside") << "dir_out/other.html"
                                                     << "";
    // The file cannot be resolved as it does not exist, but its folder can, and that one lies
    // outside. A check of existing files alone would let this name through.
    QTest::newRow("missing file behind a linked folder outside") << "dir_out/nothing.html"
                                                                 << "";
    QTest::newRow("dangling link leading out") << "dangling_out.html"
                                               << "";
    QTest::newRow("link loop") << "loop.html"
                               << "";
    // ".." is taken by name, not through the link: the page read is the one checked.
    QTest::newRow("'..' after a link back up") << "sub/up/../../secret.html"
                                               << "secret.html";
}

void TestHelpPolicy::containment()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);

    const std::optional<QString> path = help_file_in_folder(help_dir(), name);
    if (expected.isEmpty()) {
        QVERIFY2(!path, qPrintable(path.value_or(QString())));
    } else {
        QVERIFY(path);
        // absoluteFilePath() neither follows links nor needs the file to exist, so it can state
        // the expected path for linked and missing pages too.
        QCOMPARE(*path, QDir(help_dir()).absoluteFilePath(expected));
    }
}

void TestHelpPolicy::load_rules()
{
    QTemporaryDir dir;
    const QString help = dir.filePath(QStringLiteral("help"));
    // The dash and the micro sign take three and two bytes in UTF-8; read in another encoding they
    // would come out as other characters, and the comparison with read.html would fail.
    const QByteArray text = "<h1>Tuning \xe2\x80\x94 \xc2\xb5m</h1><img src=\"images/x.png\">";
    write_file(help + QStringLiteral("/good.html"), text);
    write_file(help + QStringLiteral("/latin1.html"), "<p>caf\xe9</p>");
    QVERIFY(QDir().mkpath(help + QStringLiteral("/folder.html")));
    // The "/" at the end matters: resolving replaces what follows the last slash. From ".../help/"
    // the style sheet becomes ".../help/css/help.css", but from ".../help" it would become
    // ".../css/help.css".
    const QUrl base = QUrl::fromLocalFile(QDir(help).absolutePath() + QLatin1Char('/'));
    QVERIFY(base.toString().endsWith(QLatin1Char('/')));
    QCOMPARE(help_base_url(help), base);
    // A folder given with its slash must yield the same URL, not one with two slashes.
    QCOMPARE(help_base_url(help + QLatin1Char('/')), base);
    QCOMPARE(base.resolved(QUrl(QStringLiteral("css/help.css"))).toLocalFile(),
             QDir(help).absoluteFilePath(QStringLiteral("css/help.css")));

    const QString good = help + QStringLiteral("/good.html");
    const HelpContent read = load_help_content(good, help);
    QCOMPARE(read.html, QString::fromUtf8(text));
    QCOMPARE(read.base_url, base);
    QVERIFY(read.read_ok);

    const QString missing = help + QStringLiteral("/missing.html");
    const HelpContent absent = load_help_content(missing, help);
    QCOMPARE(absent.html, QStringLiteral("<h3>Missing help file</h3><p>%1</p>").arg(missing));
    // A missing page gets no base URL, while the two read failures below keep the help folder as
    // theirs.
    QVERIFY(absent.base_url.isEmpty());
    QVERIFY(!absent.read_ok);

    const QString latin1 = help + QStringLiteral("/latin1.html");
    const HelpContent not_utf8 = load_help_content(latin1, help);
    QCOMPARE(not_utf8.html, QStringLiteral("<h3>Failed to read help file</h3><p>%1</p>"
                                           "<pre>The file is not valid UTF-8 text.</pre>")
                                .arg(latin1));
    QCOMPARE(not_utf8.base_url, base);
    QVERIFY(!not_utf8.read_ok);

    const QString folder = help + QStringLiteral("/folder.html");
    const HelpContent unreadable = load_help_content(folder, help);
    // The reason comes from the system and may differ, so only the text before it is compared; the
    // next check makes sure that some reason is given.
    QVERIFY2(unreadable.html.startsWith(
                 QStringLiteral("<h3>Failed to read help file</h3><p>%1</p><pre>").arg(folder)),
             qPrintable(unreadable.html));
    QVERIFY2(!unreadable.html.endsWith(QStringLiteral("<pre></pre>")), qPrintable(unreadable.html));
    QCOMPARE(unreadable.base_url, base);
    QVERIFY(!unreadable.read_ok);
}

void TestHelpPolicy::fallback_pages_are_escaped()
{
    QTemporaryDir dir;
    // The markup characters are in the folder's name as well as in the file's, so escaping the
    // file name alone would not pass.
    const QString help = dir.filePath(QStringLiteral("<b>help&"));
    // The byte 0xFF does not occur in valid UTF-8, so this one byte is enough to reach the page
    // for a failed read.
    write_file(help + QStringLiteral("/bad.html"), "\xff");

    const HelpContent missing = load_help_content(help + QStringLiteral("/<i>x</i>.html"), help);
    QVERIFY2(missing.html.contains(QStringLiteral("&lt;b&gt;help&amp;/&lt;i&gt;x&lt;/i&gt;.html")),
             qPrintable(missing.html));
    // Finding the escaped path does not rule out a second, raw copy of it in the page; this check
    // does.
    QVERIFY2(!missing.html.contains(QStringLiteral("<b>")) && !missing.html.contains(QStringLiteral("<i>")),
             qPrintable(missing.html));

    const HelpContent failed = load_help_content(help + QStringLiteral("/bad.html"), help);
    // The page's own tags must stay markup: the path is escaped before it is put in, not the
    // finished page.
    QVERIFY2(failed.html.startsWith(QStringLiteral("<h3>Failed to read help file</h3>")),
             qPrintable(failed.html));
    QVERIFY2(failed.html.contains(QStringLiteral("&lt;b&gt;help&amp;/bad.html")), qPrintable(failed.html));
    QVERIFY2(!failed.html.contains(QStringLiteral("<b>")), qPrintable(failed.html));
}

// Makes a core application without a GUI, so these tests need no display.
QTEST_GUILESS_MAIN(TestHelpPolicy)
#include "test_help_policy.moc"
