// Help folder lookup and the load rules.
#include "helpui/help_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

// Text of the whole file as UTF-8, or the failure's text.
struct ReadResult {
    QString text;
    QString error; // empty on success
};

ReadResult read_utf8_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, file.errorString()};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {{}, file.errorString()};
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return {{}, QStringLiteral("The file is not valid UTF-8 text.")};
    return {text, {}};
}

HelpContent failed_help_page(const QString& html_path, const QString& error, const QUrl& base_url)
{
    return {QStringLiteral("<h3>Failed to read help file</h3><p>%1</p><pre>%2</pre>")
                .arg(html_path.toHtmlEscaped(), error.toHtmlEscaped()),
            base_url, false};
}

bool is_inside(const QString& path, const QString& folder)
{
    return path.startsWith(folder + QLatin1Char('/'));
}

// Where a path really leads: every symbolic link on the way resolved, a
// dangling one too, and names that do not exist kept as they are. Empty when
// the links do not come to an end.
QString real_location(const QString& path, int links_left = 40)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    if (info.isSymLink())
        return links_left > 0 ? real_location(QDir::cleanPath(info.symLinkTarget()), links_left - 1)
                              : QString();
    const QString parent = info.absolutePath();
    if (parent == path)
        return path; // the root
    const QString real_parent = real_location(parent, links_left);
    return real_parent.isEmpty() ? QString()
                                 : QDir::cleanPath(real_parent + QLatin1Char('/') + info.fileName());
}

} // namespace

QUrl help_base_url(const QString& help_dir)
{
    QString dir = QDir(help_dir).absolutePath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return QUrl::fromLocalFile(dir);
}

std::optional<QString> help_file_in_folder(const QString& help_dir, const QString& file_name)
{
    if (file_name.isEmpty() || QDir::isAbsolutePath(file_name))
        return std::nullopt;
    const QString folder = QDir::cleanPath(QDir(help_dir).absolutePath());
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + file_name);
    if (!is_inside(path, folder))
        return std::nullopt;
    // Links: compare where the name and the folder really lead, also for a
    // name that does not exist (yet): it must not lie behind a link out.
    const QString real_path = real_location(path);
    const QString real_folder = real_location(folder);
    if (real_path.isEmpty() || real_folder.isEmpty() || !is_inside(real_path, real_folder))
        return std::nullopt;
    return path;
}

HelpContent missing_help_page(const QString& html_path)
{
    return {QStringLiteral("<h3>Missing help file</h3><p>%1</p>").arg(html_path.toHtmlEscaped()), {}, false};
}

HelpContent load_help_content(const QString& html_path, const QString& help_dir)
{
    if (!QFileInfo::exists(html_path))
        return missing_help_page(html_path);
    const QUrl base_url = help_base_url(help_dir);
    const ReadResult read = read_utf8_file(html_path);
    if (!read.error.isEmpty())
        return failed_help_page(html_path, read.error, base_url);
    return {read.text, base_url, true};
}
