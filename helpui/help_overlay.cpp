// Help overlay. (placeholder until built)
#include "helpui/help_overlay.h"
#include <QHideEvent>
HelpOverlay::HelpOverlay(QWidget* parent, Provider p) : QWidget(parent), _html_file_provider(std::move(p)) {}
void HelpOverlay::show_for_tab(int, int) {}
void HelpOverlay::load_help_file(const QString&) {}
void HelpOverlay::hideEvent(QHideEvent* e) { QWidget::hideEvent(e); emit closed(); }
void HelpOverlay::keyPressEvent(QKeyEvent* e) { QWidget::keyPressEvent(e); }
void HelpOverlay::mousePressEvent(QMouseEvent* e) { QWidget::mousePressEvent(e); }
void HelpOverlay::_load_tab_default() {}
void HelpOverlay::_load_html_path(const QString&) {}
