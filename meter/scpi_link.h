// A line link to an SCPI instrument: each command and each reply is one line
// ended by "\n".
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace meter {

class ScpiLink {
public:
    virtual ~ScpiLink() = default;
    // Sends one command; the line end is added here. Throws MeterError when
    // the link is lost.
    virtual void send(const QByteArray& command) = 0;
    // The next reply line without its line end, or nothing when none came
    // within the time-out. Throws MeterError when the link is lost or the
    // reply grows beyond any reply a meter sends.
    virtual std::optional<QByteArray> receive(std::chrono::milliseconds timeout) = 0;
};

// Raw TCP socket, as LAN instruments offer it.
std::unique_ptr<ScpiLink> open_tcp_link(const QString& host, quint16 port, std::chrono::milliseconds timeout);
// USBTMC character device (Linux usbtmc driver): the command is written to the
// device and the reply read back from the same descriptor.
std::unique_ptr<ScpiLink> open_usbtmc_link(const QString& path);

// Gathers received bytes into lines.
class LineBuffer {
public:
    static constexpr qsizetype kMaxLine = 64 * 1024;
    // Adds bytes; throws MeterError when a line grows past kMaxLine.
    void append(const QByteArray& bytes);
    // The first complete line without its line end ("\n" or "\r\n"), if any.
    std::optional<QByteArray> take_line();

private:
    QByteArray bytes_;
};

} // namespace meter
