// The help folder's files: where a linked page may come from, and what the
// help view shows for a page path (the load rules).
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// What the help view is to show for one page.
struct HelpContent {
    QString html;
    QUrl base_url;        // empty: no base URL
    bool read_ok = false; // the page was read: the reading zoom applies
};

// The zoom factor of a page read successfully.
inline constexpr double kHelpZoomFactor = 0.85;

// The file URL of the help folder's absolute path with a trailing separator,
// against which a page's relative references resolve.
QUrl help_base_url(const QString& help_dir);

// The path of `file_name` inside `help_dir`, or nothing when the name would
// leave the folder: an absolute path, a name climbing out with "..", or a
// symbolic link (of the name or of a folder on its way, dangling or not) that
// leads outside or into a loop. A missing file behind a link out is refused too.
std::optional<QString> help_file_in_folder(const QString& help_dir, const QString& file_name);

// The missing-file page for a path; shown with no base URL.
HelpContent missing_help_page(const QString& html_path);

// The load rules: the missing-file page when nothing exists at the path; the
// failure page (with the base URL) when the file cannot be read or is not
// valid UTF-8; otherwise the page's text with the base URL, to be zoomed.
// Path and failure text are HTML-escaped in the fallback pages.
HelpContent load_help_content(const QString& html_path, const QString& help_dir);
