// Help overlay wiring: tab-to-page mapping and the Help button.
#include "app/compensation_tool.h"

#include "common/resource_path.h"
#include "helpui/help_overlay.h"

#include <QDir>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>

namespace {

// The tab bar's height, or 0 when there is no tab bar to measure.
int tab_bar_height(const QTabWidget* tabs)
{
    const QTabBar* bar = tabs ? tabs->tabBar() : nullptr;
    return bar ? bar->height() : 0;
}

} // namespace

// Index 0 and 1 have their own page. Anything else, including the -1 an empty tab widget reports,
// falls through to the third entry, so the array is not read out of range.
QPair<QString, QString> CompensationTool::_help_file_for_tab(int index) const
{
    struct Page {
        const char* title;
        const char* file;
    };
    static const Page pages[] = {
        {"Help \u2014 1) Setup / Generate", "tab1_setup.html"},
        {"Help \u2014 2) Tuning", "tab2_tuning.html"},
        {"Help \u2014 3) Save / Store", "tab3_store.html"},
    };
    const Page& page = (index == 0 || index == 1) ? pages[index] : pages[2];
    const QDir help_dir(resource_path(QStringLiteral("help")));
    return {QString::fromUtf8(page.title), help_dir.filePath(QString::fromLatin1(page.file))};
}

void CompensationTool::_on_help_toggled(bool checked)
{
    if (checked)
        _help_overlay->show_for_tab(tabs->currentIndex(), tab_bar_height(tabs));
    else
        _help_overlay->hide();
}

void CompensationTool::_on_help_closed()
{
    if (!btn_help->isChecked())
        return;
    // With its signals blocked, unchecking the button emits no toggled, so closing the overlay
    // does not set off a second round of hiding.
    const QSignalBlocker blocker(btn_help);
    btn_help->setChecked(false);
}

void CompensationTool::_on_tab_changed_for_help(int index)
{
    // A tab change refreshes an overlay already on screen but does not open a closed one.
    if (_help_overlay->isVisible())
        _help_overlay->show_for_tab(index, tab_bar_height(tabs));
}

void CompensationTool::_on_tabbar_clicked_hide_help(int)
{
    // Signals stay on here, unlike in _on_help_closed: it is the toggled signal that carries the
    // request on to hide the overlay.
    if (_help_overlay->isVisible())
        btn_help->setChecked(false);
}
