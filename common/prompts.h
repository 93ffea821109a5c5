// Everything that waits for the operator or leaves the program (message
// boxes, the file dialogs, the system browser) goes through here, so
// tests replace it and never block on a modal window.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QDialog;
class QWidget;

struct Prompts {
    std::function<void(QWidget* parent, const QString& title, const QString& text)> information;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> critical;
    // Empty text when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& proposed,
                          const QString& filter)>
        save_file_name;
    // Empty text when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder,
                          const QString& filter)>
        open_file_name;
    // A yes/no question; true for yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> question;
    std::function<void(const QUrl& url)> open_url;
    // Runs a dialog until the operator closes it; the dialog's result code.
    std::function<int(QDialog* dialog)> run_dialog;

    // Qt's standard message boxes, file dialog and desktop services.
    static Prompts standard();
};

// The prompts in use; the standard ones until replaced.
Prompts& prompts();
