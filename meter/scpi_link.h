// A line link to a meter: each command and each reply is one line; commands
// end in "\n", replies in "\n" or "\r\n".
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

namespace meter {

// A wait for the meter looks at the stop token at least this often.
inline constexpr std::chrono::milliseconds kCancelSlice{50};

class ScpiLink {
public:
    virtual ~ScpiLink() = default;
    // Sends one command; the line end is added here. Throws MeterError when
    // the link is lost.
    virtual void send(const QByteArray& command) = 0;
    // The next reply line without its line end, or nothing when none came
    // within the time-out. Throws MeterCancelled when `stop` is requested
    // meanwhile, MeterError when the link is lost or the reply grows beyond
    // any reply a meter sends.
    virtual std::optional<QByteArray> receive(std::chrono::milliseconds timeout, std::stop_token stop) = 0;
    // Throws away what the meter has sent and nobody has read: a stray reply
    // must not be taken for the answer to the next query.
    virtual void discard_input() = 0;
};

// Raw TCP socket, as LAN instruments offer it.
std::unique_ptr<ScpiLink> open_tcp_link(const QString& host, quint16 port, std::chrono::milliseconds timeout,
                                        std::stop_token stop = {});
// USBTMC character device (Linux usbtmc driver): the command is written to the
// device and the reply read back from the same descriptor. Any other character
// device (a serial bridge, a terminal) is read as it comes.
std::unique_ptr<ScpiLink> open_usbtmc_link(const QString& path);

// The time-out a read on the usbtmc driver is given for a wait: the driver
// refuses less than its 100 ms floor, so a shorter wait asks for the floor.
std::chrono::milliseconds usbtmc_driver_timeout(std::chrono::milliseconds wait);

// Waits until the descriptor is ready for `events` (poll), in slices of
// kCancelSlice: true when ready, false when the deadline passed. Throws
// MeterCancelled on a stop, MeterError (naming `where`) when poll fails.
bool wait_ready(int fd, short events, const QDeadlineTimer& deadline, const std::stop_token& stop,
                const QString& where);

// Gathers received bytes into lines.
class LineBuffer {
public:
    static constexpr qsizetype kMaxLine = 64 * 1024;
    // Adds bytes; throws MeterError when a line grows past kMaxLine.
    void append(const QByteArray& bytes);
    // The first complete line without its line end ("\n" or "\r\n"), if any.
    std::optional<QByteArray> take_line();
    void clear() { bytes_.clear(); }

private:
    QByteArray bytes_;
};

} // namespace meter
