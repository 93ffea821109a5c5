/*
 * Gives the program text streams for standard output and standard error over descriptor writers
 * that keep their first error. Text gathers in a QTextStream until a flush hands it to its writer,
 * so check_standard_out flushes before it looks for a failure. Raw bytes bypass the text stream,
 * and the text before them is flushed first to keep the order. hold_standard_descriptors has to
 * run before other files are opened, since a closed standard descriptor's number goes to the next
 * file opened.
 */
#include "cli/standard_streams.h"

#include <QIODevice>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace aoc {

namespace {

// Writes to a descriptor in full, remembering the first failure.
class DescriptorWriter : public QIODevice {
public:
    explicit DescriptorWriter(int fd)
        : fd_(fd)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    int failure() const { return failure_; }
    bool written() const { return written_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }

    qint64 writeData(const char* data, qint64 size) override
    {
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, std::size_t(size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                if (failure_ == 0)
                    failure_ = errno;
                return -1;
            }
            done += n;
            written_ = true;
        }
        return done;
    }

private:
    int fd_;
    int failure_ = 0;
    bool written_ = false;
};

// The devices come before the streams that use them: members are destroyed in reverse order, so a
// stream's last flush still finds its device.
struct Streams {
    DescriptorWriter out_device{STDOUT_FILENO};
    DescriptorWriter err_device{STDERR_FILENO};
    QTextStream out{&out_device};
    QTextStream err{&err_device};
};

Streams& streams()
{
    static Streams s;
    return s;
}

} // namespace

void hold_standard_descriptors()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Write-only for the input, read-only for the outputs: the wrong way round on purpose.
        const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        // open returns the lowest free number, which is often `fd` itself; then there is nothing
        // to move or close.
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

QTextStream& standard_out()
{
    return streams().out;
}

QTextStream& standard_err()
{
    return streams().err;
}

void write_standard_out(const QByteArray& bytes)
{
    Streams& s = streams();
    s.out.flush();
    s.out_device.write(bytes);
    check_standard_out();
}

void check_standard_out()
{
    Streams& s = streams();
    s.out.flush();
    if (s.out_device.failure() != 0)
        throw std::runtime_error("standard output: " + qt_error_string(s.out_device.failure()).toStdString());
    if (s.out.status() != QTextStream::Ok)
        throw std::runtime_error("standard output: write failed");
}

bool standard_out_written()
{
    return streams().out_device.written();
}

} // namespace aoc
