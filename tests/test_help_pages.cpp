// The help folder delivered with the tool: the pages the tool opens are there,
// every page is UTF-8, and every reference of a page (style sheet, image,
// link to another page) leads to a file of the help folder.
#include "helpui/help_files.h"
#include "helpui/help_policy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// The help folder of the source tree, as the tests' environment names it.
QString source_help_dir()
{
    return qEnvironmentVariable("AOC_TEST_HELP_DIR");
}

QStringList html_pages(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
}

// Every href="..." and src="..." of a page (single or double quotes).
QStringList references(const QString& html)
{
    static const QRegularExpression attribute(QStringLiteral("\\b(?:href|src)\\s*=\\s*([\"'])(.*?)\\1"));
    QStringList out;
    for (auto it = attribute.globalMatch(html); it.hasNext();)
        out << it.next().captured(2);
    return out;
}

} // namespace

class TestHelpPages : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void delivered_files();
    void pages_data();
    void pages();
};

void TestHelpPages::initTestCase()
{
    QVERIFY2(QFileInfo(source_help_dir()).isDir(), "AOC_TEST_HELP_DIR names no folder");
}

void TestHelpPages::delivered_files()
{
    const QDir help(source_help_dir());
    for (const char* name :
         {"tab1_setup.html", "tab2_tuning.html", "tab2_Finding_Bragg.html", "tab3_store.html", "css/help.css",
          "images/-1st.png", "images/1st.png", "images/Typical_DE_Sweep.jpg"})
        QVERIFY2(QFileInfo(help.filePath(QString::fromLatin1(name))).isFile(), name);
}

void TestHelpPages::pages_data()
{
    QTest::addColumn<QString>("page");
    const QStringList pages = html_pages(source_help_dir());
    QVERIFY(pages.size() >= 4);
    for (const QString& page : pages)
        QTest::newRow(qPrintable(page)) << page;
}

void TestHelpPages::pages()
{
    QFETCH(QString, page);
    const QString help = source_help_dir();
    const HelpContent content = load_help_content(QDir(help).filePath(page), help);
    QVERIFY2(content.read_ok, qPrintable(content.html));
    QVERIFY(content.html.contains(QStringLiteral("href=\"css/help.css\"")));

    const QStringList refs = references(content.html);
    QVERIFY(!refs.isEmpty());
    for (const QString& ref : refs) {
        const QUrl url(ref);
        if (ref.startsWith(QLatin1Char('#')))
            continue; // a place in the same page
        const HelpNavigation decision = decide_help_navigation(url);
        QString file;
        if (decision.action == HelpNavigation::Action::LoadHelpFile) {
            file = decision.file_name;
        } else {
            QVERIFY2(url.isRelative(), qPrintable(page + QStringLiteral(": ") + ref));
            file = url.path();
        }
        const std::optional<QString> path = help_file_in_folder(help, file);
        QVERIFY2(path && QFileInfo(*path).isFile(), qPrintable(page + QStringLiteral(": ") + ref));
    }
}

QTEST_GUILESS_MAIN(TestHelpPages)
#include "test_help_pages.moc"
