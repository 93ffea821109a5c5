// The help overlay on its own: placement, the load rules in the view, links
// followed by real clicks through the navigation policy, and closing.
#include "helpui/help_overlay.h"
#include "helpui/help_page.h"
#include "support/test_support.h"
#include "support/web_view_helpers.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

#include <memory>

namespace {

// Attributes in single quotes: moc does not read raw string literals.
const char kLinksPage[] = "<!DOCTYPE html><html><body><p>Links page</p>"
                          "<a id='help' href='help://open?file=page2.html'>help</a>"
                          "<a id='help_x1' href='help://open?x=1&amp;file=page2.html'>help x=1</a>"
                          "<a id='help_empty' href='help://open?file='>help without a name</a>"
                          "<a id='https_caps' href='HTTPS://EXAMPLE.ORG/DOC'>web</a>"
                          "<a id='mailto' href='mailto:service@example.org'>mail</a>"
                          "<a id='ftp' href='ftp://example.org/lut.zip'>ftp</a>"
                          "<a id='missing' href='help://open?file=nothing.html'>missing page</a>"
                          "<a id='traversal' href='help://open?file=../secret.html'>traversal</a>"
                          "<a id='relative' href='page2.html'>relative</a>"
                          "</body></html>";

// The style sheet and the image have relative paths, so they load only if the view takes the help
// folder as the page's base; load_rules_in_the_view() reads the colour and the image width back to
// prove it.
const char kStyledPage[] = "<!DOCTYPE html><html><head><link rel='stylesheet' href='css/test.css'></head>"
                           "<body><p id='p'>Styled page</p><img id='img' src='images/dot.png'></body></html>";

// A tab area with the overlay over it, as the main window has them.
struct Bench {
    // Parent of the overlay, so Qt deletes the overlay and its children with it; the two pointers
    // below own nothing.
    QWidget area;
    HelpOverlay* overlay = nullptr;
    QLabel* title = nullptr;

    explicit Bench(const QString& help_dir)
    {
        area.resize(800, 600);
        // The provider builds a title and a path for whatever index it gets and does not look for
        // the file, which lets a test ask for tab 7 and reach the missing-file page. It holds its
        // own copy of help_dir, so the argument may go once the bench is built.
        overlay = new HelpOverlay(&area, [help_dir](int index) {
            return QPair<QString, QString>(QStringLiteral("Tab %1").arg(index),
                                           QDir(help_dir).filePath(QStringLiteral("tab%1.html").arg(index)));
        });
        // A child made before its parent is first shown appears with it, unless it was hidden
        // explicitly. Without this line the overlay would be visible as soon as the area is.
        overlay->hide();
        title = overlay->findChild<QLabel*>(QStringLiteral("_title"));
        area.show();
        area.activateWindow();
        // Focus checks need an active window. The result is kept in a field, because a failing
        // QVERIFY in a constructor would leave just the constructor and the test would run on.
        active = QTest::qWaitForWindowActive(&area);
    }
    bool active = false;
    // The overlay has no browser until its first page, so call this after show_for_tab(); before
    // that browser() is null. The page is looked up at each call, not stored.
    QWebEnginePage* page() const { return overlay->browser()->page(); }
};

} // namespace

// Each test makes its own Bench, so titles, zoom and focus do not carry over from one test to the
// next. What they share are the files initTestCase() writes, which the tests only read.
class TestHelpOverlay : public QObject {
    Q_OBJECT

public:
    // Before the application object: links of the help scheme reach the policy.
    static void initMain() { register_help_url_scheme(); }

private slots:
    void initTestCase();
    void widget_tree();
    void placement_data();
    void placement();
    void load_rules_in_the_view();
    void links_data();
    void links();
    void closing_data();
    void closing();
    void covered_widgets_disabled_while_shown();

private:
    // Shows tab `index` and waits until its page is there.
    bool show_tab(Bench& bench, int index, const QString& expected_text);

    // Removed from disk with the test object. _help_dir is a path inside it and is empty until
    // initTestCase() has run.
    QTemporaryDir _resources;
    QString _help_dir;
};

void TestHelpOverlay::initTestCase()
{
    QVERIFY(_resources.isValid());
    _help_dir = _resources.filePath(QStringLiteral("help"));
    // The names must match what the provider in Bench builds: index 0 gives tab0.html, index 1
    // gives tab1.html. No tab7.html is written, as load_rules_in_the_view() needs it absent.
    write_file(_help_dir + QStringLiteral("/tab0.html"), kLinksPage);
    write_file(_help_dir + QStringLiteral("/tab1.html"), kStyledPage);
    write_file(_help_dir + QStringLiteral("/page2.html"), "<p>Second page</p>");
    write_file(_help_dir + QStringLiteral("/css/test.css"), "#p { color: rgb(1, 2, 3); }");
    // The byte 0xE9 is an e with an acute accent in Latin-1, but in UTF-8 it opens a three-byte
    // sequence, and the "<" after it cannot continue one. So the file exists and can be read, yet
    // its text is refused.
    write_file(_help_dir + QStringLiteral("/latin1.html"), "<p>caf\xe9</p>");
    // A folder with the name of a page: the path exists, so it is not reported as missing, but
    // reading it as a file fails.
    QVERIFY(QDir().mkpath(_help_dir + QStringLiteral("/folder.html")));
    // It lies one level above the help folder, just where ../secret.html leads. The file has to
    // exist, or the traversal row in links() would prove nothing.
    write_file(_resources.filePath(QStringLiteral("secret.html")), "<p>SECRET</p>");
    QImage dot(4, 4, QImage::Format_RGB32);
    dot.fill(Qt::red);
    QVERIFY(QDir().mkpath(_help_dir + QStringLiteral("/images")));
    QVERIFY(dot.save(_help_dir + QStringLiteral("/images/dot.png")));
    // The overlay gets no folder from Bench except through the provider's paths, so bare names
    // given to load_help_file() need another root. The paths the tests expect for them lie in
    // help/ under this directory, and it must be set before a bench loads one.
    qputenv("AOC_RESOURCE_DIR", _resources.path().toUtf8());
}

bool TestHelpOverlay::show_tab(Bench& bench, int index, const QString& expected_text)
{
    // The top 30 pixels of the area stay free, as if for a tab bar;
    // covered_widgets_disabled_while_shown() sizes its strip to match. The result is false both
    // when the load does not finish well and when the expected text is not in the page.
    bench.overlay->show_for_tab(index, 30);
    return wait_for_load(bench.page()) && page_text(bench.page()).contains(expected_text);
}

void TestHelpOverlay::widget_tree()
{
    Bench bench(_help_dir);
    QVERIFY(bench.active);
    HelpOverlay* overlay = bench.overlay;
    QVERIFY(!overlay->isVisible());
    QCOMPARE(overlay->focusPolicy(), Qt::StrongFocus);
    QVERIFY(!overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Compared character by character, so even a changed blank or line break in the style sheet
    // fails here.
    QCOMPARE(
        overlay->styleSheet(),
        QStringLiteral("HelpOverlay { background: rgba(255, 255, 255, 255); }\n"
                       "QFrame#helpPanel { background: rgba(120, 120, 120, 255); border-radius: 12px; }"));
    auto* panel = overlay->findChild<QFrame*>(QStringLiteral("helpPanel"));
    QVERIFY(panel);
    QCOMPARE(bench.title->text(), QStringLiteral("Help"));
    auto* hint = overlay->findChild<QLabel*>(QStringLiteral("_hint"));
    QVERIFY(hint);
    QCOMPARE(hint->text(), QStringLiteral("Click outside this panel (or press Esc / click a tab) to close."));
    // The web engine starts with the first page, not with the overlay.
    QVERIFY(!overlay->browser());

    QVERIFY(show_tab(bench, 0, QStringLiteral("Links page")));
    QWebEngineView* view = overlay->browser();
    // The chain of parents is also the chain of ownership: the panel deletes the view, and the
    // view deletes its page.
    QCOMPARE(view->parent(), panel);
    QCOMPARE(view->page()->parent(), view);
    QVERIFY(qobject_cast<HelpPage*>(view->page()));
    // Title, view, hint from top to bottom, the view taking the spare height.
    QVERIFY(bench.title->geometry().bottom() < view->geometry().top());
    // bottom() is the last row inside a rectangle, so a strict "less than" lets neighbours touch
    // but not overlap: a view ending at row 400 and a hint starting at row 401 pass.
    QVERIFY(view->geometry().bottom() < hint->geometry().top());
    QVERIFY(view->height() > panel->height() / 2);
    QCOMPARE(panel->layout()->contentsMargins(), QMargins(14, 12, 14, 12));
}

void TestHelpOverlay::placement_data()
{
    QTest::addColumn<QSize>("area");
    QTest::addColumn<int>("exclude_top");

    QTest::newRow("below a tab bar") << QSize(800, 600) << 30;
    QTest::newRow("whole area") << QSize(640, 480) << 0;
    QTest::newRow("odd sizes") << QSize(777, 555) << 41;
}

void TestHelpOverlay::placement()
{
    QFETCH(QSize, area);
    QFETCH(int, exclude_top);

    Bench bench(_help_dir);
    auto* sibling = new QWidget(&bench.area); // made after the overlay: on top until raised
    sibling->setGeometry(bench.area.rect());
    sibling->show();
    bench.area.resize(area);

    bench.overlay->show_for_tab(1, exclude_top);
    HelpOverlay* overlay = bench.overlay;
    QVERIFY(overlay->isVisible());
    QVERIFY(overlay->hasFocus());
    // The overlay keeps the full width and gives up exclude_top rows at the top: an area of 777 x
    // 555 with 41 excluded leaves 777 x 514, starting at y = 41.
    const QRect expected(0, exclude_top, area.width(), area.height() - exclude_top);
    QCOMPARE(overlay->geometry(), expected);
    // childAt() returns the topmost visible child at a point, so the sibling would come back if
    // the overlay were not raised. The point is near the overlay's corner, which the panel cannot
    // reach: it takes at most 86 % of the width and 90 % of the height.
    QCOMPARE(bench.area.childAt(QPoint(2, exclude_top + 2)), overlay);

    auto* panel = overlay->findChild<QFrame*>(QStringLiteral("helpPanel"));
    // The products are cut, not rounded. For 777 x 514 the minimum is 559 x 359 (from 559.44 and
    // 359.8) and the maximum 668 x 462 (from 668.22 and 462.6).
    const QSize min(int(0.72 * expected.width()), int(0.7 * expected.height()));
    const QSize max(int(0.86 * expected.width()), int(0.9 * expected.height()));
    QCOMPARE(panel->minimumSize(), min);
    QCOMPARE(panel->maximumSize(), max);
    // Within its bounds the panel takes all it may.
    QTRY_COMPARE(panel->size(), max);
    // One pixel of play, because an odd remainder cannot be halved: a panel 668 wide in an overlay
    // of 777 leaves 109 pixels, 54 on one side and 55 on the other.
    const QPoint offset = panel->geometry().center() - overlay->rect().center();
    QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1,
             qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));

    // Placement is computed when shown, not when the area changes.
    bench.area.resize(area + QSize(100, 100));
    QCOMPARE(overlay->geometry(), expected);
    QCOMPARE(panel->maximumSize(), max);
}

void TestHelpOverlay::load_rules_in_the_view()
{
    Bench bench(_help_dir);
    HelpOverlay* overlay = bench.overlay;
    const QString missing = QDir(_help_dir).filePath(QStringLiteral("missing.html"));

    // A tab whose page is missing: the provider's title, the path, default zoom.
    QVERIFY(show_tab(bench, 7, QStringLiteral("Missing help file")));
    QCOMPARE(bench.title->text(), QStringLiteral("Tab 7"));
    QVERIFY(page_text(bench.page()).contains(QDir(_help_dir).filePath(QStringLiteral("tab7.html"))));
    // No page has been read in this bench yet, so the zoom is still the engine's default.
    QCOMPARE(overlay->browser()->zoomFactor(), 1.0);

    struct Case {
        const char* file;
        const char* heading;
        // Null where the wording of the error is not compared, as for the folder.
        const char* detail;
    };
    const Case unreadable[] = {
        {"folder.html", "Failed to read help file", nullptr},
        {"latin1.html", "Failed to read help file", "The file is not valid UTF-8 text."},
    };
    for (const Case& c : unreadable) {
        // Loading by file name puts the title back to "Help", while show_for_tab() takes it from
        // the provider; the first round therefore sees "Tab 7" replaced.
        overlay->load_help_file(QString::fromLatin1(c.file));
        QVERIFY(wait_for_load(bench.page()));
        QCOMPARE(bench.title->text(), QStringLiteral("Help"));
        const QString text = page_text(bench.page());
        QVERIFY2(text.contains(QDir(_help_dir).filePath(QString::fromLatin1(c.file))), qPrintable(text));
        QVERIFY2(text.contains(QString::fromLatin1(c.heading)), qPrintable(text));
        if (c.detail)
            QVERIFY2(text.contains(QString::fromLatin1(c.detail)), qPrintable(text));
        QCOMPARE(overlay->browser()->zoomFactor(), 1.0);
    }

    // A page read: reading zoom, and css/ and images/ resolve in the help folder.
    QVERIFY(show_tab(bench, 1, QStringLiteral("Styled page")));
    QCOMPARE(bench.title->text(), QStringLiteral("Tab 1"));
    QCOMPARE(overlay->browser()->zoomFactor(), 0.85);
    // Polled, so that an image finishing slightly late still counts. naturalWidth is 0 until the
    // image is there, and dot.png is 4 pixels wide.
    QTRY_COMPARE(run_js(bench.page(), QStringLiteral("document.getElementById('img').naturalWidth")).toInt(),
                 4);
    QCOMPARE(run_js(bench.page(), QStringLiteral("getComputedStyle(document.getElementById('p')).color")),
             QVariant(QStringLiteral("rgb(1, 2, 3)")));

    // The fallback pages leave the zoom as it was.
    overlay->load_help_file(QStringLiteral("missing.html"));
    QVERIFY(wait_for_load(bench.page()));
    QVERIFY(page_text(bench.page()).contains(missing));
    // At the start of this test the same kind of page was shown at 1.0. Here tab 1 was read before
    // it, and its 0.85 stays.
    QCOMPARE(overlay->browser()->zoomFactor(), 0.85);
}

void TestHelpOverlay::links_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("title");      // after the click
    QTest::addColumn<QString>("text");       // the page after the click contains it
    QTest::addColumn<QString>("opened_url"); // handed to the system browser
    QTest::addColumn<QString>("box_text");   // of the "Link" box

    const QString tab = QStringLiteral("Tab 0");
    const QString links = QStringLiteral("Links page");
    const QString second = QStringLiteral("Second page");
    // A followed help link ends with the title "Help", as a direct load_help_file() does. Where
    // the click is refused, or the view itself navigates, "Tab 0" stays.
    QTest::newRow("help link") << "help"
                               << "Help" << second << ""
                               << "";
    QTest::newRow("help link, x=1 first") << "help_x1"
                                          << "Help" << second << ""
                                          << "";
    QTest::newRow("help link without a name") << "help_empty" << tab << links << ""
                                              << "";
    // Scheme and host do not depend on case and are put in lower case when the URL is parsed; the
    // path keeps its capitals, hence /DOC.
    QTest::newRow("HTTPS to the browser") << "https_caps" << tab << links << "https://example.org/DOC"
                                          << "";
    QTest::newRow("mailto blocked") << "mailto" << tab << links << ""
                                    << "External link blocked:\nmailto:service@example.org";
    QTest::newRow("ftp blocked") << "ftp" << tab << links << ""
                                 << "External link blocked:\nftp://example.org/lut.zip";
    QTest::newRow("help link to a missing page")
        << "missing"
        << "Help" << QDir(_help_dir).filePath(QStringLiteral("nothing.html")) << ""
        << "";
    // filePath() joins the names without tidying them, so the page is expected to show the path
    // with its ".." still in it. The file is there, but the operator sees the same page as for a
    // missing one.
    QTest::newRow("traversal refused like a missing file")
        << "traversal"
        << "Help" << QDir(_help_dir).filePath(QStringLiteral("../secret.html")) << ""
        << "";
    // The link resolves against the help folder's base URL and the view follows it by itself. The
    // overlay does not load this page, so the title does not change.
    QTest::newRow("relative link shown in place") << "relative" << tab << second << ""
                                                  << "";
}

void TestHelpOverlay::links()
{
    QFETCH(QString, link);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, opened_url);
    QFETCH(QString, box_text);

    // Made before the bench and so destroyed after it: the recorder is still in place while the
    // overlay is taken down.
    PromptRecorder prompts;
    Bench bench(_help_dir);
    QVERIFY(show_tab(bench, 0, QStringLiteral("Links page")));
    // A navigation replaces the page's script context, and this mark with it.
    run_js(bench.page(), QStringLiteral("window.stay_mark = 1"));

    QVERIFY(click_link(bench.overlay->browser(), QLatin1Char('#') + link));
    if (text == QLatin1String("Links page")) {
        // Refused: wait for what the click does besides, then long enough
        // for a navigation to have replaced the page.
        const size_t side_effects = (opened_url.isEmpty() ? 0 : 1) + (box_text.isEmpty() ? 0 : 1);
        QTRY_COMPARE(prompts.opened_urls.size() + prompts.boxes.size(), side_effects);
        QTest::qWait(300);
        QCOMPARE(run_js(bench.page(), QStringLiteral("window.stay_mark")), QVariant(1));
    }
    QVERIFY2(wait_for_text(bench.page(), text), qPrintable(page_text(bench.page())));
    QVERIFY(!page_text(bench.page()).contains(QStringLiteral("SECRET")));
    QCOMPARE(bench.title->text(), title);
    QCOMPARE(bench.overlay->browser()->zoomFactor(), 0.85);

    // Comparing whole lists also fails on a second or an unexpected URL, not just on a wrong one.
    const std::vector<QUrl> expected_urls =
        opened_url.isEmpty() ? std::vector<QUrl>{} : std::vector<QUrl>{QUrl(opened_url)};
    QCOMPARE(prompts.opened_urls, expected_urls);
    if (box_text.isEmpty()) {
        QCOMPARE(prompts.boxes.size(), size_t(0));
    } else {
        QCOMPARE(prompts.boxes.size(), size_t(1));
        QCOMPARE(prompts.boxes[0].kind, QStringLiteral("information"));
        QCOMPARE(prompts.boxes[0].title, QStringLiteral("Link"));
        QCOMPARE(prompts.boxes[0].text, box_text);
    }
}

void TestHelpOverlay::closing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("closes");

    QTest::newRow("Esc on the overlay") << "esc" << true;
    QTest::newRow("Esc in the page") << "esc in page" << true;
    QTest::newRow("other key") << "key a" << false;
    QTest::newRow("press outside the panel") << "press outside" << true;
    QTest::newRow("press on the panel's margin") << "press margin" << false;
    QTest::newRow("press on the title") << "press title" << false;
    QTest::newRow("press on the hint") << "press hint" << false;
}

void TestHelpOverlay::closing()
{
    QFETCH(QString, how);
    QFETCH(bool, closes);

    Bench bench(_help_dir);
    QVERIFY(show_tab(bench, 0, QStringLiteral("Links page")));
    HelpOverlay* overlay = bench.overlay;
    auto* panel = overlay->findChild<QFrame*>(QStringLiteral("helpPanel"));
    // Made after the page is shown, so it counts just the signals that the action below causes.
    QSignalSpy closed(overlay, &HelpOverlay::closed);

    if (how == QLatin1String("esc")) {
        QTest::keyClick(overlay, Qt::Key_Escape);
    } else if (how == QLatin1String("esc in page")) {
        // A web view receives its keys through an inner widget, its focus proxy. Sending Esc there
        // takes the way of a real key press while the page has the focus, not the short way
        // through the overlay.
        QWidget* input = overlay->browser()->focusProxy();
        QVERIFY(input);
        input->setFocus();
        QTest::keyClick(input, Qt::Key_Escape);
    } else if (how == QLatin1String("key a")) {
        QTest::keyClick(overlay, Qt::Key_A);
    } else if (how == QLatin1String("press outside")) {
        // Guards the test itself: if the panel ever grew over this point, the press below would no
        // longer be one outside it.
        QVERIFY(!panel->geometry().contains(QPoint(3, 3)));
        QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(3, 3));
    } else if (how == QLatin1String("press margin")) {
        // The layout keeps 14 pixels free at the left, so x = 4 hits the panel itself and none of
        // the widgets in it.
        QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(4, panel->height() / 2));
    } else {
        auto* label = overlay->findChild<QLabel*>(
            how == QLatin1String("press title") ? QStringLiteral("_title") : QStringLiteral("_hint"));
        QTest::mousePress(label, Qt::LeftButton, {}, label->rect().center());
    }

    if (closes) {
        QTRY_VERIFY(!overlay->isVisible());
        QCOMPARE(closed.count(), 1);
    } else {
        // A close that comes late needs time to show; checked at once, the overlay could still be
        // visible although it is about to go.
        QTest::qWait(100);
        QVERIFY(overlay->isVisible());
        QCOMPARE(closed.count(), 0);
    }
}

// What lies under the overlay is out of the keyboard's reach while it shows: disabled, and enabled
// again when it closes; what lies beside it (a tab bar above) stays in reach, and what was
// disabled before stays so.
void TestHelpOverlay::covered_widgets_disabled_while_shown()
{
    Bench bench(_help_dir);
    QWidget& area = bench.area;
    auto* strip = new QWidget(&area);
    strip->setGeometry(0, 0, area.width(), 30);
    auto* covered = new QWidget(&area);
    // It starts 2 pixels above the overlay's top edge at 30, so it is not wholly covered.
    // Overlapping the overlay has to be enough to disable a widget.
    covered->setGeometry(0, 28, area.width(), area.height() - 28);
    auto* disabled = new QWidget(&area);
    disabled->setGeometry(10, 100, 200, 200);
    // Disabled before the overlay shows and lying fully under it. On closing, the overlay may
    // enable again only what it disabled itself.
    disabled->setEnabled(false);
    for (QWidget* w : {strip, covered, disabled})
        w->show();

    QVERIFY(show_tab(bench, 0, QStringLiteral("Links page")));
    QVERIFY(strip->isEnabled());
    QVERIFY(!covered->isEnabled());
    QVERIFY(!disabled->isEnabled());

    // Shown again over another tab, then the window hidden and shown: still covered.
    QVERIFY(show_tab(bench, 1, QStringLiteral("Styled page")));
    // Hiding the window hides the overlay too, without closing it: having never been hidden
    // explicitly, it returns with the window, and what it covers must then be disabled.
    area.hide();
    area.show();
    QVERIFY(bench.overlay->isVisible());
    QVERIFY(!covered->isEnabled());

    // Hidden directly, not by Esc or a click, so enabling the widgets again must not depend on the
    // way the overlay is closed.
    bench.overlay->hide();
    QVERIFY(strip->isEnabled());
    QVERIFY(covered->isEnabled());
    QVERIFY(!disabled->isEnabled());
}

// Makes an application object with widget support and calls initMain() before it. The .moc file is
// included because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestHelpOverlay)
#include "test_help_overlay.moc"
