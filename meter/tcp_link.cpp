// SCPI over a raw TCP socket, used blocking from the calling thread.
#include "meter/power_meter.h"
#include "meter/scpi_link.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace meter {
namespace {

class TcpLink : public ScpiLink {
public:
    TcpLink(const QString& host, quint16 port, std::chrono::milliseconds timeout)
        : where_(QStringLiteral("%1:%2").arg(host).arg(port))
    {
        socket_.connectToHost(host, port);
        if (!socket_.waitForConnected(static_cast<int>(timeout.count())))
            throw MeterError(QStringLiteral("cannot reach the meter at %1: %2")
                                 .arg(where_, socket_.errorString())
                                 .toStdString());
    }

    void send(const QByteArray& command) override
    {
        if (socket_.state() != QAbstractSocket::ConnectedState || socket_.write(command + '\n') < 0
            || !socket_.waitForBytesWritten(kWriteTimeoutMs))
            lost();
    }

    std::optional<QByteArray> receive(std::chrono::milliseconds timeout) override
    {
        const QDeadlineTimer deadline(timeout);
        buffer_.append(socket_.readAll());
        while (true) {
            if (std::optional<QByteArray> line = buffer_.take_line())
                return line;
            if (socket_.state() != QAbstractSocket::ConnectedState)
                lost();
            const qint64 left = deadline.remainingTime();
            if (left == 0 || !socket_.waitForReadyRead(static_cast<int>(left))) {
                if (socket_.state() != QAbstractSocket::ConnectedState
                    || socket_.error() == QAbstractSocket::RemoteHostClosedError)
                    lost();
                if (deadline.hasExpired())
                    return std::nullopt;
            }
            buffer_.append(socket_.readAll());
        }
    }

private:
    static constexpr int kWriteTimeoutMs = 2000;

    [[noreturn]] void lost()
    {
        throw MeterError(QStringLiteral("link to the meter at %1 lost: %2")
                             .arg(where_, socket_.errorString())
                             .toStdString());
    }

    QString where_;
    QTcpSocket socket_;
    LineBuffer buffer_;
};

} // namespace

std::unique_ptr<ScpiLink> open_tcp_link(const QString& host, quint16 port, std::chrono::milliseconds timeout)
{
    return std::make_unique<TcpLink>(host, port, timeout);
}

} // namespace meter
