/*
 * Turns the names a command line gives into paths that readers and writers of regular files can
 * use. An input that is standard input, a device or a FIFO is read through StartReader, which
 * stops at what its kind needs, and is saved to a temporary copy; other names go to their reader
 * unchanged. An output is classified when its object is made, then written directly or through a
 * temporary file whose bytes are copied on. Failures are thrown as exceptions, and the claim on
 * standard input is shared by the whole process.
 */
#include "cli/file_args.h"

#include "cli/command_line.h"
#include "cli/lut_info.h"
#include "cli/standard_streams.h"
#include "common/error_text.h"
#include "session/session_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace aoc {

namespace {

const QString kStandardInput = QStringLiteral("-");

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

QString errno_text(int code)
{
    return qt_error_string(code);
}

// What a name on the command line is on the disk (links followed).
enum class Node { Regular, Stream, Other, Unknown };

Node node_of(const QString& name)
{
    struct stat st {};
    if (::stat(QFile::encodeName(name).constData(), &st) != 0)
        return Node::Unknown; // a new file, or one whose reader or writer will say why
    if (S_ISREG(st.st_mode))
        return Node::Regular;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))
        return Node::Stream;
    // Folders, block devices and sockets end here: InputFile leaves such a name to its reader,
    // OutputFile refuses it.
    return Node::Other;
}

// A descriptor this program opened, closed with it.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        // Negative after a failed open or an earlier close(), when nothing is left to close.
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes it, with close's own verdict (a delayed write error shows there).
    int close()
    {
        const int result = ::close(fd_);
        // Cleared even when close failed: the number may already belong to another open file,
        // which the destructor would then close.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

int wait_ms(std::optional<std::chrono::milliseconds> limit)
{
    // poll takes a negative timeout as no limit; a limit of 5 s becomes 5000.
    return limit ? int(limit->count()) : -1;
}

// Reads the start of an input, never past the size asked for and never again after its end.
class StartReader {
public:
    StartReader(int fd, const QString& name, std::optional<std::chrono::milliseconds> wait_limit)
        : fd_(fd)
        , name_(name)
        , wait_limit_(wait_limit)
    {
    }

    // Grows bytes_ to `size` or to the input's end, whichever comes first. The size is a total,
    // not an addition, so a later call goes on where the last one stopped: 8 and then 32 reads 24
    // more bytes.
    void fill_to(qsizetype size)
    {
        // Growing by at most 1 MiB a turn keeps memory in step with the bytes that arrive, not
        // with the size a header announces.
        constexpr qsizetype kChunk = 1 << 20;
        while (!ended_ && bytes_.size() < size) {
            wait_readable();
            const qsizetype had = bytes_.size();
            const qsizetype want = std::min(size - had, kChunk);
            bytes_.resize(had + want);
            const ssize_t n = ::read(fd_, bytes_.data() + had, std::size_t(want));
            // Saved before the resize, which may change errno.
            const int code = errno;
            // Gives back the room the read did not fill; a failed read (-1) adds nothing. With had
            // = 8, want = 24 and n = 10, the size goes from 8 to 32 and back to 18.
            bytes_.resize(had + std::max<qsizetype>(n, 0));
            // EINTR and EAGAIN are no failures: the loop waits and reads again.
            if (n < 0 && code != EINTR && code != EAGAIN)
                fail(QStringLiteral("Could not read %1: %2").arg(name_, errno_text(code)));
            ended_ = n == 0;
        }
    }

    const QByteArray& bytes() const { return bytes_; }

private:
    void wait_readable() const
    {
        pollfd p{fd_, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&p, 1, wait_ms(wait_limit_))) < 0 && errno == EINTR) {
        }
        // poll returns 0 only when a limit has run out, so wait_limit_ holds a value here.
        if (ready == 0)
            fail(QStringLiteral("%1: nothing came to read within %2 s")
                     .arg(name_)
                     .arg(wait_limit_->count() / 1000));
        // An error or a hang-up is for the read to report (or to end the input).
    }

    int fd_;
    QString name_;
    std::optional<std::chrono::milliseconds> wait_limit_;
    QByteArray bytes_;
    bool ended_ = false;
};

// Standard input holds one input: a second "-" would read nothing.
void claim_standard_input()
{
    static bool claimed = false;
    if (claimed)
        throw UsageError(QStringLiteral("standard input ('-') can be only one of the inputs"));
    claimed = true;
}

QString shown_input_name(const QString& name)
{
    return name == kStandardInput ? QStringLiteral("standard input") : name;
}

void write_file_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // The flush brings out a write error that the file's buffer would otherwise hide until it
    // closes.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        fail(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

// Opens a character device or FIFO for writing. A FIFO that no one reads yet is waited for, up to
// the limit: a blocking open would wait for ever.
int open_in_place(const QString& name)
{
    const QByteArray path = QFile::encodeName(name);
    const auto deadline = std::chrono::steady_clock::now() + kStreamWaitLimit;
    for (;;) {
        // With O_NONBLOCK, opening a FIFO that has no reader fails at once with ENXIO, so the loop
        // can keep its deadline. O_NOCTTY keeps a terminal named as the output from becoming the
        // controlling terminal.
        const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0)
            return fd;
        const int code = errno;
        if (code != ENXIO)
            fail(QStringLiteral("Could not write %1: %2").arg(name, errno_text(code)));
        if (std::chrono::steady_clock::now() >= deadline)
            fail(QStringLiteral("%1: nothing opened it for reading within %2 s")
                     .arg(name)
                     .arg(kStreamWaitLimit.count()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void write_in_place(const QString& name, const QByteArray& bytes)
{
    Descriptor fd(open_in_place(name));
    // From here on a slow reader is waited for, as any writer to a pipe waits.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A pipe may take only part of the bytes; the next turn goes on from `done`.
        const ssize_t n = ::write(fd.get(), bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(QStringLiteral("Could not write %1: %2").arg(name, errno_text(errno)));
        done += n;
    }
    if (fd.close() != 0)
        fail(QStringLiteral("Could not write %1: %2").arg(name, errno_text(errno)));
}

} // namespace

// Reads in stages, because each stage decides how far the next may go. For a table of 2 entries
// the totals are 8 for the magic, 32 with the header, then 32 + 2 * 16 + 4 = 68 and one more, 69.
QByteArray read_input_start(int fd, InputKind kind, const QString& name,
                            std::optional<std::chrono::milliseconds> wait_limit)
{
    StartReader reader(fd, name, wait_limit);
    reader.fill_to(kLutMagicBytes);
    // LutOrSession goes by the magic: a match is read as a LUT, anything else as a session. Lut
    // with another magic takes neither branch and returns the 8 bytes or fewer already read.
    if (kind != InputKind::Session && starts_as_lut(reader.bytes())) {
        reader.fill_to(kLutHeaderBytes);
        if (const std::optional<qsizetype> size = announced_lut_size(reader.bytes()))
            reader.fill_to(*size + 1);
    } else if (kind != InputKind::Lut) {
        reader.fill_to(session::kMaxSessionFileBytes + 1);
    }
    return reader.bytes();
}

QByteArray read_file_start(const QString& path, InputKind kind)
{
    // O_NONBLOCK lets a FIFO without a writer open at once, which leaves the waiting to poll and
    // its limit.
    const Descriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return {};
    return read_input_start(fd.get(), kind, path, kStreamWaitLimit);
}

InputFile::InputFile(const QString& name, InputKind kind)
    : path_(name)
{
    QByteArray bytes;
    if (name == kStandardInput) {
        claim_standard_input();
        // Standard input waits as long as its writer takes, as for any filter in a pipe.
        bytes = read_input_start(STDIN_FILENO, kind, shown_input_name(name), std::nullopt);
    } else if (node_of(name) == Node::Stream) {
        const Descriptor fd(
            ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (fd.get() < 0)
            fail(QStringLiteral("Could not open %1: %2").arg(name, errno_text(errno)));
        bytes = read_input_start(fd.get(), kind, name, kStreamWaitLimit);
    } else {
        // path_ stays the name as given and copy_ stays null, so nothing has been opened yet.
        return;
    }
    copy_ = std::make_unique<QTemporaryDir>();
    if (!copy_->isValid())
        fail(QStringLiteral("no temporary folder for %1: %2")
                 .arg(shown_input_name(name), copy_->errorString()));
    path_ = copy_->filePath(QStringLiteral("input"));
    write_file_bytes(path_, bytes);
}

OutputFile::OutputFile(const QString& name)
    : name_(name)
{
    if (name == QStringLiteral("-")) {
        kind_ = Kind::StandardOutput;
        return;
    }
    switch (node_of(name)) {
    case Node::Regular:
    // A name that stat cannot find counts as a new file, so a missing parent folder shows only
    // when write() runs.
    case Node::Unknown:
        kind_ = Kind::Regular;
        return;
    case Node::Stream:
        kind_ = Kind::InPlace;
        return;
    case Node::Other:
        break;
    }
    fail(QStringLiteral("%1 is not a regular file, a character device or a FIFO: it is not replaced")
             .arg(name));
}

QString OutputFile::shown_name() const
{
    return is_standard_output() ? QStringLiteral("standard output") : name_;
}

void OutputFile::write(const std::function<void(const QString& path)>& write_file) const
{
    if (kind_ == Kind::Regular) {
        write_file(name_);
        return;
    }
    // The folder is removed on every way out, exceptions included.
    const QTemporaryDir dir;
    if (!dir.isValid())
        fail(QStringLiteral("no temporary folder for %1: %2").arg(shown_name(), dir.errorString()));
    const QString path = dir.filePath(QStringLiteral("output"));
    // If this throws, none of the file's bytes have gone to the stream or device yet.
    write_file(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (kind_ == Kind::StandardOutput)
        write_standard_out(bytes);
    else
        write_in_place(name_, bytes);
}

void fail_to_write(const QString& name, const std::exception& failure)
{
    fail(QStringLiteral("Could not write %1: %2").arg(name, cause_text(failure)));
}

} // namespace aoc
