// The per-tab help overlay: an HTML view in a panel over the tab area.
#pragma once

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QWebEngineProfile;
class QWebEngineView;
class HelpPage;
struct HelpContent;

class HelpOverlay : public QWidget {
    Q_OBJECT
public:
    // Tab index to (title, page path).
    using Provider = std::function<QPair<QString, QString>(int)>;

    HelpOverlay(QWidget* parent, Provider html_file_provider);
    ~HelpOverlay() override;

    // Places the overlay over the parent below `exclude_top_px`, loads the
    // tab's page and shows it with keyboard focus. Until it is hidden, the
    // parent's other children that it covers are disabled: the keyboard can
    // reach the overlay and what lies beside it, nothing under it.
    void show_for_tab(int tab_index, int exclude_top_px = 0);
    // Loads a page of the help folder by name, under the title "Help". A name
    // that would leave the folder is refused like a missing file, unread.
    void load_help_file(const QString& file_name);

    // The web view, made when the first page is loaded (the web engine's
    // start-up is not paid while the main window is built); null before.
    QWebEngineView* browser() const { return _browser; }

signals:
    // The overlay was hidden (Esc, a press outside the panel, hide()).
    void closed();

protected:
    // Esc pressed while the page has the keyboard closes the overlay too: the
    // web engine keeps Esc to itself and never hands it on.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void _prepare_window_for_web_view();
    void _ensure_browser();
    void _place(int exclude_top_px);
    void _block_covered();
    void _release_covered();
    void _load_tab_default();
    void _load_html_path(const QString& html_path);
    void _show_content(const HelpContent& content);

    Provider _html_file_provider;
    int _tab_index = 0;
    QFrame* _panel = nullptr;
    QLabel* _title = nullptr;
    QWebEngineProfile* _profile = nullptr;
    QWebEngineView* _browser = nullptr;
    HelpPage* _page = nullptr;
    QLabel* _hint = nullptr;
    QString _help_dir;
    QList<QPointer<QWidget>> _covered; // disabled while the overlay is shown
};
