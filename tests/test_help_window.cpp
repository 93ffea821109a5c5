// Help in the main window: the tab-to-page mapping, the Help button and the
// tab widget driving the overlay, and the delivered pages shown with their
// style sheet and images.
#include "app/compensation_tool.h"
#include "common/resource_path.h"
#include "helpui/help_overlay.h"
#include "helpui/help_page.h"
#include "support/test_support.h"
#include "support/tool_texts.h"
#include "support/web_view_helpers.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QWebEngineView>
#include <QWindow>

namespace {

// A shown main window without a device, on the delivered help pages.
struct Window {
    std::unique_ptr<CompensationTool> tool = make_tool(vexa::VexaSystem::NoDevice());
    HelpOverlay* overlay = tool->_help_overlay;

    Window()
    {
        tool->show();
        tool->activateWindow();
        active = QTest::qWaitForWindowActive(tool.get());
    }
    bool active = false;

    QString title() const { return overlay->findChild<QLabel*>(QStringLiteral("_title"))->text(); }
    QWebEnginePage* page() const { return overlay->browser()->page(); }
    QString heading() const
    {
        return run_js(page(), QStringLiteral("document.querySelector('h1').textContent")).toString();
    }
    QRect expected_geometry() const
    {
        const int top = tool->tabs->tabBar()->height();
        return {0, top, tool->tabs->width(), tool->tabs->height() - top};
    }
    // Checks Help and waits for the page.
    bool show_help()
    {
        tool->btn_help->setChecked(true);
        return overlay->isVisible() && wait_for_load(page());
    }
};

} // namespace

class TestHelpWindow : public QObject {
    Q_OBJECT

public:
    static void initMain() { register_help_url_scheme(); }

private slots:
    void initTestCase();
    void tab_to_page_data();
    void tab_to_page();
    void construction_starts_no_web_engine();
    void help_shows_the_current_tab_data();
    void help_shows_the_current_tab();
    void closing_data();
    void closing();
    void window_hidden_with_help_shown();
    void keyboard_tab_change_reloads();
    void hidden_overlay_ignores_tab_changes();
    void links_between_pages();
    void keyboard_stays_out_of_the_covered_tab_data();
    void keyboard_stays_out_of_the_covered_tab();
    void f1_toggles_help();
};

void TestHelpWindow::initTestCase()
{
    // The delivered pages: the resource folder is the one that holds help/.
    const QString help = qEnvironmentVariable("AOC_TEST_HELP_DIR");
    QVERIFY2(QFileInfo(help).isDir(), "AOC_TEST_HELP_DIR names no folder");
    qputenv("AOC_RESOURCE_DIR", QFileInfo(help).absolutePath().toUtf8());
}

void TestHelpWindow::tab_to_page_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("file");

    QTest::newRow("0") << 0 << kHelpTitles[0] << "tab1_setup.html";
    QTest::newRow("1") << 1 << kHelpTitles[1] << "tab2_tuning.html";
    QTest::newRow("2") << 2 << kHelpTitles[2] << "tab3_store.html";
    QTest::newRow("5") << 5 << kHelpTitles[2] << "tab3_store.html";
    QTest::newRow("-1") << -1 << kHelpTitles[2] << "tab3_store.html";
}

void TestHelpWindow::tab_to_page()
{
    QFETCH(int, index);
    QFETCH(QString, title);
    QFETCH(QString, file);

    const auto tool = make_tool(vexa::VexaSystem::NoDevice());
    const auto [got_title, path] = tool->_help_file_for_tab(index);
    QCOMPARE(got_title, title);
    QCOMPARE(path, QDir(resource_path(QStringLiteral("help"))).filePath(file));
    QVERIFY(QFileInfo(path).isFile());
}

void TestHelpWindow::construction_starts_no_web_engine()
{
    Window w;
    QVERIFY(!w.tool->btn_help->isChecked());
    QVERIFY(!w.overlay->isVisible());
    QVERIFY(!w.overlay->browser());
}

void TestHelpWindow::help_shows_the_current_tab_data()
{
    QTest::addColumn<int>("tab");
    QTest::newRow("1) Setup / Generate") << 0;
    QTest::newRow("2) Tuning") << 1;
    QTest::newRow("3) Save / Store") << 2;
}

void TestHelpWindow::help_shows_the_current_tab()
{
    QFETCH(int, tab);

    Window w;
    QVERIFY(w.active);
    w.tool->tabs->setCurrentIndex(tab);
    QVERIFY(w.show_help());

    QCOMPARE(w.title(), kHelpTitles[tab]);
    QCOMPARE(w.heading(), kHelpHeadings[tab]);
    QCOMPARE(w.overlay->geometry(), w.expected_geometry());
    QVERIFY(w.overlay->hasFocus());
    QCOMPARE(w.overlay->browser()->zoomFactor(), 0.85);
    // The style sheet applies (the heading's colour is the sheet's) and every image is there.
    QCOMPARE(run_js(w.page(), QStringLiteral("getComputedStyle(document.querySelector('h1')).color")),
             QVariant(QStringLiteral("rgb(31, 78, 121)")));
    QTRY_VERIFY(
        run_js(w.page(), QStringLiteral("Array.from(document.images).every(i => i.complete)")).toBool());
    QCOMPARE(run_js(w.page(),
                    QStringLiteral("Array.from(document.images).filter(i => i.naturalWidth > 0).length")),
             run_js(w.page(), QStringLiteral("document.images.length")));
}

void TestHelpWindow::closing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("toggles"); // of the Help button, the closing included
    QTest::addColumn<int>("tab_after");

    QTest::newRow("unchecking Help") << "uncheck" << 1 << 0;
    QTest::newRow("Esc") << "esc" << 0 << 0;
    QTest::newRow("press outside the panel") << "press" << 0 << 0;
    QTest::newRow("click on another tab") << "tab bar" << 1 << 1;
    QTest::newRow("click on the current tab") << "current tab" << 1 << 0;
}

void TestHelpWindow::closing()
{
    QFETCH(QString, how);
    QFETCH(int, toggles);
    QFETCH(int, tab_after);

    Window w;
    QVERIFY(w.active);
    QVERIFY(w.show_help());
    QSignalSpy toggled(w.tool->btn_help, &QPushButton::toggled);
    QSignalSpy closed(w.overlay, &HelpOverlay::closed);

    QTabBar* bar = w.tool->tabs->tabBar();
    if (how == QLatin1String("uncheck"))
        w.tool->btn_help->setChecked(false);
    else if (how == QLatin1String("esc"))
        QTest::keyClick(w.overlay, Qt::Key_Escape);
    else if (how == QLatin1String("press"))
        QTest::mousePress(w.overlay, Qt::LeftButton, {}, QPoint(2, 2));
    else
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->tabRect(how == QLatin1String("tab bar") ? 1 : 0).center());

    QVERIFY(!w.overlay->isVisible());
    QVERIFY(!w.tool->btn_help->isChecked());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(toggled.count(), toggles);
    QCOMPARE(w.tool->tabs->currentIndex(), tab_after);
    // The tab change that follows a click finds the overlay hidden and leaves it so.
    QTest::qWait(50);
    QVERIFY(!w.overlay->isVisible());
}

void TestHelpWindow::window_hidden_with_help_shown()
{
    Window w;
    QVERIFY(w.active);
    QVERIFY(w.show_help());
    QSignalSpy closed(w.overlay, &HelpOverlay::closed);

    // The overlay goes and comes back with the window; Help stays checked.
    w.tool->hide();
    QVERIFY(!w.overlay->isVisible());
    QCOMPARE(closed.count(), 0);
    QVERIFY(w.tool->btn_help->isChecked());
    w.tool->show();
    QVERIFY(w.overlay->isVisible());

    // Destroyed with help shown, the window is not called back on its way out.
    w.tool.reset();
    QCOMPARE(closed.count(), 0);
}

void TestHelpWindow::keyboard_tab_change_reloads()
{
    Window w;
    QVERIFY(w.active);
    QVERIFY(w.show_help());
    const QRect first = w.overlay->geometry();
    auto* panel = w.overlay->findChild<QFrame*>(QStringLiteral("helpPanel"));

    // The window grows while help is shown; placement waits for the next show.
    w.tool->resize(w.tool->size() + QSize(160, 90));
    QTRY_VERIFY(w.tool->tabs->width() > first.width());
    QCOMPARE(w.overlay->geometry(), first);

    // Ctrl+Tab on the overlay goes on to the tab widget, which changes the tab.
    QTest::keyClick(w.overlay, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(w.tool->tabs->currentIndex(), 1);
    QVERIFY(w.overlay->isVisible());
    QVERIFY(w.tool->btn_help->isChecked());
    QCOMPARE(w.title(), kHelpTitles[1]);
    QVERIFY(wait_for_load(w.page()));
    QCOMPARE(w.heading(), kHelpHeadings[1]);
    QCOMPARE(w.overlay->geometry(), w.expected_geometry());
    QCOMPARE(panel->maximumWidth(), int(0.86 * w.expected_geometry().width()));
}

void TestHelpWindow::hidden_overlay_ignores_tab_changes()
{
    Window w;
    QVERIFY(w.active);
    w.tool->tabs->setCurrentIndex(2);
    QVERIFY(!w.overlay->isVisible());
    QVERIFY(!w.overlay->browser());

    // The next show uses the tab current then, and its own page afresh.
    QVERIFY(w.show_help());
    QCOMPARE(w.title(), kHelpTitles[2]);
    QCOMPARE(w.heading(), kHelpHeadings[2]);
    w.overlay->load_help_file(QStringLiteral("tab2_Finding_Bragg.html"));
    QVERIFY(wait_for_load(w.page()));
    w.tool->btn_help->setChecked(false);
    QVERIFY(w.show_help());
    QCOMPARE(w.title(), kHelpTitles[2]);
    QCOMPARE(w.heading(), kHelpHeadings[2]);
}

void TestHelpWindow::links_between_pages()
{
    PromptRecorder prompts;
    Window w;
    QVERIFY(w.active);
    w.tool->tabs->setCurrentIndex(1);
    QVERIFY(w.show_help());

    QVERIFY(click_link(w.overlay->browser(),
                       QStringLiteral("a[href='help://open?file=tab2_Finding_Bragg.html']")));
    QVERIFY(wait_for_text(w.page(), QStringLiteral("+1st or \u22121st order?")));
    QCOMPARE(w.title(), QStringLiteral("Help"));
    QCOMPARE(w.heading(), QStringLiteral("Finding the Bragg angle"));
    QTRY_VERIFY(
        run_js(w.page(), QStringLiteral("Array.from(document.images).every(i => i.complete)")).toBool());
    QCOMPARE(run_js(w.page(),
                    QStringLiteral("Array.from(document.images).filter(i => i.naturalWidth > 0).length")),
             QVariant(2));

    QVERIFY(click_link(w.overlay->browser(), QStringLiteral("a[href='help://open?file=tab3_store.html']")));
    QVERIFY(wait_for_text(w.page(), QStringLiteral("Store as DEFAULT on synthesiser")));
    QCOMPARE(w.heading(), kHelpHeadings[2]);
    QVERIFY(w.overlay->isVisible());
    QVERIFY(prompts.boxes.empty());
    QVERIFY(prompts.opened_urls.empty());
}

namespace {

// The page of a web view answers keys in its own process, a little later.
constexpr int kKeySettleMs = 40;
// Two rounds of the longest cycle: the help page's links and the window's controls.
constexpr int kCyclePresses = 36;

// Where the keyboard may be while help is shown: in the overlay, on what closes it (the Help
// button, the tab bar) or on the console beside it.
bool beside_or_in_overlay(const CompensationTool& tool, const QWidget* focus)
{
    return focus == tool._help_overlay || tool._help_overlay->isAncestorOf(focus) || focus == tool.btn_help
           || focus == tool.tabs->tabBar() || focus == tool.console;
}

QString describe(const QWidget* w)
{
    return w ? QStringLiteral("%1 (%2)").arg(w->objectName(),
                                             QString::fromLatin1(w->metaObject()->className()))
             : QStringLiteral("no focus");
}

} // namespace

void TestHelpWindow::keyboard_stays_out_of_the_covered_tab_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("backwards");
    for (int tab = 0; tab < 3; ++tab) {
        QTest::addRow("tab %d, Tab", tab + 1) << tab << false;
        QTest::addRow("tab %d, Shift+Tab", tab + 1) << tab << true;
    }
}

// Round and round the focus chain with the keys an operator presses, Space at every stop but the
// Help button: the keyboard never reaches a control under the overlay, and nothing is pressed.
void TestHelpWindow::keyboard_stays_out_of_the_covered_tab()
{
    QFETCH(int, tab);
    QFETCH(bool, backwards);
    PromptRecorder prompts;
    Window w;
    QVERIFY(w.active);
    w.tool->tabs->setCurrentIndex(tab);
    QVERIFY(w.show_help());
    const qsizetype lines = console_messages(w.tool->console).size();
    QWindow* window = w.tool->windowHandle();

    QSet<const QWidget*> visited;
    for (int i = 0; i < kCyclePresses; ++i) {
        QTest::keyClick(window, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        QTest::qWait(kKeySettleMs);
        const QWidget* focus = QApplication::focusWidget();
        QVERIFY2(beside_or_in_overlay(*w.tool, focus), qPrintable(describe(focus)));
        visited << focus;
        if (focus != w.tool->btn_help) {
            QTest::keyClick(window, Qt::Key_Space);
            QTest::qWait(kKeySettleMs);
        }
    }
    // The whole cycle went round: into the page and out to the Help button.
    QVERIFY(visited.contains(w.tool->btn_help));
    QVERIFY(visited.contains(w.overlay->browser()->focusProxy()));
    QVERIFY(w.overlay->isVisible());
    QCOMPARE(w.tool->tabs->currentIndex(), tab);
    QVERIFY(prompts.boxes.empty());
    QCOMPARE(console_messages(w.tool->console).size(), lines);

    // Closed, the tab's controls are in reach again.
    w.tool->btn_help->setChecked(false);
    QVERIFY(w.tool->tabs->currentWidget()->isEnabled());
}

void TestHelpWindow::f1_toggles_help()
{
    Window w;
    QVERIFY(w.active);
    w.tool->tabs->setCurrentIndex(1);
    w.tool->tbl->setFocus();
    QTest::keyClick(w.tool->windowHandle(), Qt::Key_F1);
    QTRY_VERIFY(w.tool->btn_help->isChecked());
    QVERIFY(w.overlay->isVisible());
    QVERIFY(wait_for_load(w.page()));
    QCOMPARE(w.title(), kHelpTitles[1]);

    // Also from inside the help page.
    w.overlay->browser()->focusProxy()->setFocus();
    QTest::keyClick(w.tool->windowHandle(), Qt::Key_F1);
    QTRY_VERIFY(!w.tool->btn_help->isChecked());
    QVERIFY(!w.overlay->isVisible());
}

QTEST_MAIN(TestHelpWindow)
#include "test_help_window.moc"
