// A scripted SCPI instrument for tests: answers each command line through a
// handler, on a thread of its own, over a TCP socket on 127.0.0.1 or over a
// pseudo-terminal standing in for a USBTMC device file.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class ScpiPeer {
public:
    struct Answer {
        QByteArray bytes;   // sent as they are (a reply needs its "\n"); empty: silence
        bool close = false; // the link is dropped after the bytes
    };
    using Handler = std::function<Answer(const QByteArray& command)>;

    // Listens on 127.0.0.1 on a free port, one connection at a time.
    static std::unique_ptr<ScpiPeer> tcp(Handler handler);
    // A raw pseudo-terminal; address() names its device file.
    static std::unique_ptr<ScpiPeer> pty(Handler handler);
    ~ScpiPeer();

    QString address() const { return address_; } // tcp://127.0.0.1:PORT or usbtmc:///dev/pts/N
    int commands() const { return commands_; }   // command lines received so far

private:
    ScpiPeer() = default;
    void serve_tcp();
    void serve_pty();
    // Answers the lines arriving on fd until it closes, the handler drops the
    // link or the peer stops; true when the handler dropped it.
    bool converse(int fd);

    Handler handler_;
    QString address_;
    int listen_fd_ = -1;
    int master_fd_ = -1;
    int slave_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> commands_{0};
    std::thread thread_;
};

// Answers a program message as an IEEE 488.2 instrument does: unit by unit
// (separated by ';'), the replies of its queries joined by ';' on one line.
// `unit` gives nothing for a unit that answers nothing, else its answer: its
// bytes (line end optional) are the unit's reply; an answer without bytes
// (silence) or one that drops the link is the whole message's answer.
ScpiPeer::Answer
answer_message(const QByteArray& message,
               const std::function<std::optional<ScpiPeer::Answer>(const QByteArray& unit)>& unit);
