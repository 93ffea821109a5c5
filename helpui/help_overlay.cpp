// Help overlay: widget tree, placement, page loading and the closing rules.
#include "helpui/help_overlay.h"

#include "common/prompts.h"
#include "common/resource_path.h"
#include "helpui/help_files.h"
#include "helpui/help_page.h"

#include <QDir>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QQuickWidget>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>

namespace {

const char kStyleSheet[] = "HelpOverlay { background: rgba(255, 255, 255, 255); }\n"
                           "QFrame#helpPanel { background: rgba(120, 120, 120, 255); border-radius: 12px; }";

// Panel bounds as fractions of the overlay's size.
constexpr double kPanelMinWidth = 0.72;
constexpr double kPanelMaxWidth = 0.86;
constexpr double kPanelMinHeight = 0.7;
constexpr double kPanelMaxHeight = 0.9;

// The panel takes the largest size its bounds allow, so as much of the page
// shows as the placement permits.
class Panel : public QFrame {
public:
    using QFrame::QFrame;
    QSize sizeHint() const override
    {
        return maximumWidth() < QWIDGETSIZE_MAX ? maximumSize() : QFrame::sizeHint();
    }
};

QLabel* make_label(const QString& name, const QString& text, const char* style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setStyleSheet(QString::fromLatin1(style));
    return label;
}

} // namespace

HelpOverlay::HelpOverlay(QWidget* parent, Provider html_file_provider)
    : QWidget(parent)
    , _html_file_provider(std::move(html_file_provider))
{
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Paint the style sheet's white: the controls under the overlay are out of
    // reach while it is shown, so they are out of sight too.
    setAttribute(Qt::WA_StyledBackground, true);
    setFocusPolicy(Qt::StrongFocus);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    _panel = new Panel(this);
    _panel->setObjectName(QStringLiteral("helpPanel"));
    auto* inner = new QVBoxLayout(_panel);
    inner->setContentsMargins(14, 12, 14, 12);
    inner->setSpacing(10);

    _title = make_label(QStringLiteral("_title"), QStringLiteral("Help"),
                        "font-weight: 700; font-size: 14px; color: #ffffff;", _panel);
    _hint = make_label(QStringLiteral("_hint"),
                       QStringLiteral("Click outside this panel (or press Esc / click a tab) to close."),
                       "color: #ffffff; font-size: 12px;", _panel);
    inner->addWidget(_title);
    // The web view goes between the title and the hint (_ensure_browser).
    inner->addWidget(_hint);

    outer->addWidget(_panel, 0, Qt::AlignHCenter | Qt::AlignVCenter);

    setStyleSheet(QString::fromLatin1(kStyleSheet));
    _help_dir = resource_path(QStringLiteral("help"));
    _prepare_window_for_web_view();
}

void HelpOverlay::_prepare_window_for_web_view()
{
    // The web view draws itself into the window through the window's OpenGL composition. Made into
    // a window already on screen, it makes Qt replace the window's native window: the window
    // flickers, and one the operator moved jumps back. A quick widget (the kind of widget the web
    // view draws with) that is never shown makes the window composed that way from its first show
    // on, while the web engine still starts only with the first page. Where the platform has no
    // OpenGL, it is a plain widget that changes nothing.
    auto* composition = new QQuickWidget(this);
    composition->setObjectName(QStringLiteral("_composition"));
    composition->setFixedSize(1, 1);
    composition->hide();
}

HelpOverlay::~HelpOverlay()
{
    // The page must go before the profile it was made on.
    delete _browser;
}

void HelpOverlay::_ensure_browser()
{
    if (_browser)
        return;
    _profile = new QWebEngineProfile(this);
    HelpSchemeHandler::install_on(_profile);
    _browser = new QWebEngineView(_panel);
    _browser->setObjectName(QStringLiteral("_browser"));
    _browser->installEventFilter(this); // before the view makes its input widget
    _page = new HelpPage(_profile, _browser);
    _page->setObjectName(QStringLiteral("_page"));
    connect(_page, &HelpPage::help_file_requested, this, &HelpOverlay::load_help_file, Qt::DirectConnection);
    connect(
        _page, &HelpPage::link_blocked, this,
        [this](const QUrl& url) {
            prompts().information(this, QStringLiteral("Link"),
                                  QStringLiteral("External link blocked:\n") + url.toString());
        },
        Qt::DirectConnection);
    _browser->setPage(_page);
    static_cast<QVBoxLayout*>(_panel->layout())->insertWidget(1, _browser, 1);
}

void HelpOverlay::show_for_tab(int tab_index, int exclude_top_px)
{
    _tab_index = tab_index;
    _place(exclude_top_px);
    _block_covered();
    _load_tab_default();
    raise();
    show();
    setFocus();
}

void HelpOverlay::_block_covered()
{
    _release_covered();
    QWidget* area = parentWidget();
    if (!area)
        return;
    // A sibling whose middle lies under the overlay is covered by it (a tab widget's pages, not its
    // tab bar). Disabled, none of its controls takes the focus or a key. Only what is enabled now
    // is disabled, so only that is enabled again.
    for (QWidget* sibling : area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (sibling == this || !sibling->isEnabledTo(area)
            || !geometry().contains(sibling->geometry().center()))
            continue;
        sibling->setEnabled(false);
        _covered.append(sibling);
    }
}

void HelpOverlay::_release_covered()
{
    for (const QPointer<QWidget>& sibling : std::as_const(_covered))
        if (sibling)
            sibling->setEnabled(true);
    _covered.clear();
}

void HelpOverlay::_place(int exclude_top_px)
{
    if (QWidget* area = parentWidget())
        setGeometry(0, exclude_top_px, area->width(), std::max(0, area->height() - exclude_top_px));
    const int ow = std::max(1, width());
    const int oh = std::max(1, height());
    _panel->setMinimumSize(int(kPanelMinWidth * ow), int(kPanelMinHeight * oh));
    _panel->setMaximumSize(int(kPanelMaxWidth * ow), int(kPanelMaxHeight * oh));
}

void HelpOverlay::load_help_file(const QString& file_name)
{
    _title->setText(QStringLiteral("Help"));
    const std::optional<QString> path = help_file_in_folder(_help_dir, file_name);
    if (!path) {
        _show_content(missing_help_page(QDir(_help_dir).filePath(file_name)));
        return;
    }
    _load_html_path(*path);
}

void HelpOverlay::_load_tab_default()
{
    const auto [title, path] = _html_file_provider(_tab_index);
    _title->setText(title);
    _load_html_path(path);
}

void HelpOverlay::_load_html_path(const QString& html_path)
{
    _show_content(load_help_content(html_path, _help_dir));
}

void HelpOverlay::_show_content(const HelpContent& content)
{
    _ensure_browser();
    _browser->setHtml(content.html, content.base_url);
    if (content.read_ok)
        _browser->setZoomFactor(kHelpZoomFactor);
}

bool HelpOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _browser && event->type() == QEvent::ChildAdded) {
        // The view's input widget, which receives the keys while the page has focus.
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType())
            child->installEventFilter(this);
    } else if (watched != _browser && event->type() == QEvent::KeyPress
               && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        hide();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void HelpOverlay::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Only when the overlay itself is hidden, not when the window around it
    // goes: the overlay comes back with the window, and a window being
    // destroyed must not be called back.
    if (!isHidden())
        return;
    _release_covered();
    emit closed();
}

void HelpOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HelpOverlay::mousePressEvent(QMouseEvent* event)
{
    if (!_panel->geometry().contains(event->position().toPoint())) {
        hide();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}
