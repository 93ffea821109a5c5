// The standard, blocking forms of the operator prompts.
#include "common/prompts.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

// Fills a set of callables with Qt's own dialogs and hands out one shared, changeable instance of
// it. Assigning to a member of prompts() changes that prompt for every later call made through it.
Prompts Prompts::standard()
{
    Prompts p;
    p.information = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::information(parent, title, text);
    };
    p.critical = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::critical(parent, title, text);
    };
    p.save_file_name = [](QWidget* parent, const QString& caption, const QString& proposed,
                          const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
    };
    p.open_file_name = [](QWidget* parent, const QString& caption, const QString& folder,
                          const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    };
    p.question = [](QWidget* parent, const QString& title, const QString& text) {
        // Closing the box without an answer gives a result other than Yes, so it counts as no.
        return QMessageBox::question(parent, title, text) == QMessageBox::Yes;
    };
    p.open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    p.run_dialog = [](QDialog* dialog) { return dialog->exec(); };
    return p;
}

Prompts& prompts()
{
    // Built on the first call; callers get a reference to this one object, so a replacement lasts
    // until the member is set again.
    static Prompts current = Prompts::standard();
    return current;
}
