// A port on 127.0.0.1 that a test holds for as long as it needs it, every connection to it passed
// on, byte for byte both ways, to a server whose port is learnt later: one that a program the test
// runs binds on a port of the system's choosing (port 0) and reports. No port is taken by a probe,
// let go and handed to a program to bind again, where another test running beside could take it
// in between.
#pragma once

#include <QString>

#include <atomic>
#include <thread>

class TcpRelay {
public:
    // Listens at once; throws when it cannot.
    TcpRelay();
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    QString address() const; // tcp://127.0.0.1:PORT

    // Passes the connections from now on, and those that came before and wait, to
    // 127.0.0.1:`port`.
    void pass_to(int port);

private:
    void serve();

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<int> target_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
