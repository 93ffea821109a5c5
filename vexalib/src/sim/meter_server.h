// Serves the simulated power meter on a TCP socket bound to 127.0.0.1, on a
// thread of its own, so that a client reaches it exactly as a LAN meter.
#pragma once

#include "sim/meter_instrument.h"

#include <mutex>
#include <thread>

namespace vexa::sim {

class MeterServer {
public:
    explicit MeterServer(PowerReading reading);
    ~MeterServer();
    MeterServer(const MeterServer&) = delete;
    MeterServer& operator=(const MeterServer&) = delete;

    // Powers a meter of that behaviour up and listens on `port` (0: one the
    // system picks); with `tries` > 1 on the first free port of port,
    // port + 1, ... Stops a server already running. Returns the port; throws
    // VexaError when none could be bound.
    int Start(int port, int tries = 1, MeterBehaviour behaviour = {});
    void Stop();
    int Port();

private:
    void Serve(int listener, int wake, MeterBehaviour behaviour);

    PowerReading reading_;
    std::mutex mutex_;
    std::thread thread_;
    int wake_write_ = -1;
    int port_ = 0;
};

} // namespace vexa::sim
