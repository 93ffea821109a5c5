// The simulated meters whose commands form an SCPI tree, on one IEEE 488.2
// engine: program messages of units separated by ';' (the replies of its
// queries on one line, separated by ';'), headers in short or long form in any
// case, a unit relative to the previous one's path, the mandatory common
// commands and the status registers they report.
#pragma once

#include "sim/meter_instrument.h"

#include <deque>
#include <string>
#include <vector>

namespace vexa::sim {

// A command the meter cannot run: queued as an SCPI error.
struct ScpiFailure {
    int code = 0;
    std::string text;
};

class ScpiMeter : public MeterInstrument {
public:
    using Run = std::function<std::optional<std::string>(ScpiMeter& meter, const std::string& argument)>;
    struct Command {
        // "[SENSe]:CORRection:WAVelength?": the long form of each node with its
        // short form in capitals, [] around an optional node, # after a node
        // that takes the numeric suffix 1, ? ending a query.
        std::string pattern;
        bool takes_argument = false;
        bool measures = false;
        Run run;
    };
    struct CommandSet {
        std::string identity; // the reply to *IDN?
        std::vector<Command> commands;
    };

    // The SCPI tree of optical power meters.
    static CommandSet PowerMeterCommands();
    // A lightwave multimeter with its power sensor in slot 1.
    static CommandSet LightwaveCommands();

    ScpiMeter(CommandSet set, Sensor sensor);
    ScpiMeter(const ScpiMeter&) = delete;
    ScpiMeter& operator=(const ScpiMeter&) = delete;

    std::optional<MeterReply> Handle(const std::string& message) override;

    Sensor& Sensing() { return sensor_; }
    // The oldest queued error, "0,\"No error\"" when none.
    std::string NextError();

    static constexpr std::size_t kErrorQueueSize = 16;

private:
    struct Node {
        std::string long_form; // upper case
        std::string short_form;
        bool optional = false;
        bool suffix = false;
    };
    struct Compiled {
        std::vector<Node> nodes;
        bool query = false;
        const Command* command = nullptr;
    };
    static Compiled Compile(const Command& command);
    static bool NodesMatch(const std::vector<Node>& pattern, std::size_t p,
                           const std::vector<std::string>& header, std::size_t h);

    // Runs one message unit; `path` is the header path the next unit is relative to.
    std::optional<std::string> Unit(const std::string& unit, std::vector<std::string>& path, bool& measured);
    std::optional<std::string> CommonCommand(const std::string& header, const std::string& argument);
    void Error(int code, const std::string& text);
    int StatusByte() const;

    CommandSet set_;
    std::vector<Compiled> compiled_;
    Sensor sensor_;
    std::deque<std::string> errors_;
    int event_status_ = 0x80; // power on
    int event_enable_ = 0;
    int service_enable_ = 0;
};

// Splits a message at the ';' outside quoted strings.
std::vector<std::string> SplitUnits(const std::string& message);

} // namespace vexa::sim
