// Durable file replacement: temporary file, flush, rename, folder flush.
#include "common/durable_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errno_text(int code)
{
    return qt_error_string(code);
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// The name a link at `path` leads to (through links to links), or `path` itself. A link that leads
// nowhere yet names the file to create.
QString followed(QString path)
{
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            break;
        path = info.symLinkTarget();
    }
    return path;
}

// A new file beside the target, removed again unless it was renamed over the target.
class Temporary {
public:
    ~Temporary()
    {
        close();
        if (!path_.isEmpty())
            ::unlink(native(path_).constData());
    }

    // Creates it with the mode a plain create gives (the kernel applies the umask).
    std::optional<QString> create(const QString& target)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString path = target
                                 + QStringLiteral(".%1").arg(QRandomGenerator::global()->generate64(), 16, 16,
                                                             QLatin1Char('0'));
            fd_ = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                path_ = path;
                return std::nullopt;
            }
            if (errno != EEXIST)
                return errno_text(errno);
        }
        return errno_text(EEXIST);
    }

    const QString& path() const { return path_; }
    int fd() const { return fd_; }

    // A writer by name may have replaced the file created: the name is opened again.
    std::optional<QString> reopen()
    {
        close();
        fd_ = ::open(native(path_).constData(), O_RDONLY | O_CLOEXEC);
        return fd_ < 0 ? std::optional(errno_text(errno)) : std::nullopt;
    }

    // Onto the disk and over the target; the mode of a target that exists is kept.
    std::optional<QString> commit(const QString& target, const std::optional<mode_t>& kept_mode)
    {
        if (kept_mode && ::fchmod(fd_, *kept_mode) != 0)
            return errno_text(errno);
        if (::fsync(fd_) != 0)
            return errno_text(errno);
        // close reports a delayed write error of some file systems.
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0)
            return errno_text(errno);
        if (::rename(native(path_).constData(), native(target).constData()) != 0)
            return errno_text(errno);
        path_.clear();
        return std::nullopt;
    }

private:
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    QString path_;
    int fd_ = -1;
};

// The rename is on the disk once the folder is. A folder that cannot be flushed (a file system
// that does not open folders) leaves the file whole under its new name all the same, so it is no
// failure of the write.
void sync_folder(const QString& target)
{
    const int fd =
        ::open(native(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

std::optional<QString> write_all(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno_text(errno);
        done += n;
    }
    return std::nullopt;
}

enum class Fill { Bytes, ByName };

std::optional<QString> replace(const QString& path, Fill how, const QByteArray& bytes,
                               const std::function<void(const QString&)>& write)
{
    if (std::optional<QString> why = not_replaceable(path))
        return why;
    const QString target = followed(path);
    std::optional<mode_t> kept_mode;
    struct stat st {};
    if (::stat(native(target).constData(), &st) == 0) {
        // A rename needs no right to write the file itself: a file the operator made read-only
        // is kept from being replaced here.
        if (::access(native(target).constData(), W_OK) != 0)
            return errno_text(errno);
        kept_mode = st.st_mode & 07777;
    }
    Temporary temporary;
    if (std::optional<QString> why = temporary.create(target))
        return why;
    if (how == Fill::Bytes) {
        if (std::optional<QString> why = write_all(temporary.fd(), bytes))
            return why;
    } else {
        write(temporary.path());
        if (std::optional<QString> why = temporary.reopen())
            return why;
    }
    if (std::optional<QString> why = temporary.commit(target, kept_mode))
        return why;
    sync_folder(target);
    return std::nullopt;
}

} // namespace

std::optional<QString> not_replaceable(const QString& path)
{
    struct stat st {};
    if (::stat(native(followed(path)).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file, so it is not replaced");
    return std::nullopt;
}

std::optional<QString> write_file_durably(const QString& path, const QByteArray& bytes)
{
    return replace(path, Fill::Bytes, bytes, {});
}

std::optional<QString> write_file_durably(const QString& path,
                                          const std::function<void(const QString&)>& write)
{
    return replace(path, Fill::ByName, {}, write);
}
