// The per-tab help overlay: an HTML view in a panel over the tab area.
#pragma once

#include <QPair>
#include <QString>
#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QWebEngineView;
class HelpPage;

class HelpOverlay : public QWidget {
    Q_OBJECT
public:
    // Tab index to (title, page path).
    using Provider = std::function<QPair<QString, QString>(int)>;

    HelpOverlay(QWidget* parent, Provider html_file_provider);

    void show_for_tab(int tab_index, int exclude_top_px = 0);
    void load_help_file(const QString& file_name);

signals:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void _load_tab_default();
    void _load_html_path(const QString& html_path);

    Provider _html_file_provider;
    int _tab_index = 0;
    QFrame* _panel = nullptr;
    QLabel* _title = nullptr;
    QWebEngineView* _browser = nullptr;
    HelpPage* _page = nullptr;
    QLabel* _hint = nullptr;
    QString _help_dir;
};
