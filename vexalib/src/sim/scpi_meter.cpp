/*
 * Runs SCPI program messages against a simulated sensor. Two factories build tables of header
 * patterns and handlers, which the constructor compiles into node lists. Handle cuts a message
 * into units and gives each non-empty one to Unit, which looks its header up in those lists or
 * passes a header starting with * to CommonCommand. Handlers reach the sensor through the meter
 * they are given and throw ScpiFailure on bad input, which becomes a queued error and an event
 * status bit. The error queue and status registers outlive a message; the header path and the
 * measured flag start afresh with each one.
 */
#include "sim/scpi_meter.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vexa::sim {

namespace {

// Standard event status register (IEEE 488.2, 11.5.1).
constexpr int kOperationComplete = 0x01;
constexpr int kQueryError = 0x04;
constexpr int kDeviceError = 0x08;
constexpr int kExecutionError = 0x10;
constexpr int kCommandError = 0x20;
// Status byte (11.2): SCPI's error/event queue bit, event summary, service request.
constexpr int kErrorAvailable = 0x04;
constexpr int kEventSummary = 0x20;
// Derived in StatusByte from the other bits and masked out of what *SRE stores, so it cannot
// enable itself.
constexpr int kServiceRequest = 0x40;

// Gives at least one part, even for empty text, and keeps empty parts: "A::B" gives "A", "" and
// "B". Unit relies on the first when it drops the last node, and an empty node matches no pattern,
// so a stray colon ends as an undefined header.
std::vector<std::string> SplitOn(const std::string& text, char separator)
{
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// An SCPI string: in double quotes, a quote inside doubled.
std::string Quoted(const std::string& text)
{
    std::string q = "\"";
    for (char c : text)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + '"';
}

using Suffixes = std::vector<std::pair<std::string, double>>;

// A real argument with an optional suffix; a bare number is taken times
// `bare`, a suffixed one times the suffix's factor.
double RealArgument(const std::string& argument, double bare, const Suffixes& suffixes = {})
{
    std::string text = UpperCase(Trimmed(argument));
    double factor = bare;
    for (const auto& [s, f] : suffixes) {
        // The character before the suffix must not be a letter, so "1550NM" and "1550 NM" match NM
        // but "5XNM" does not. A bare "NM" is too short to match and fails as a number below.
        if (text.size() > s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0
            && !std::isalpha(static_cast<unsigned char>(text[text.size() - s.size() - 1]))) {
            text = Trimmed(text.substr(0, text.size() - s.size()));
            factor = f;
            break;
        }
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str())
        throw ScpiFailure{-104, "Data type error"};
    // The first character left over picks the error: "1550KM" stops at K and is an invalid suffix,
    // "15,50" stops at the comma and is a data type error.
    if (*end != '\0')
        throw ScpiFailure{std::isalpha(static_cast<unsigned char>(*end)) ? -131 : -104,
                          std::isalpha(static_cast<unsigned char>(*end)) ? "Invalid suffix"
                                                                         : "Data type error"};
    // strtod also accepts INF and NAN and gives infinity for 1E999. A NaN would pass the
    // wavelength range test, since both of its comparisons are false for it.
    if (!std::isfinite(value))
        throw ScpiFailure{-222, "Data out of range"};
    return value * factor;
}

// Takes just these four spellings, in any case; another number such as 2 is refused rather than
// read as true.
bool BooleanArgument(const std::string& argument)
{
    const std::string text = UpperCase(Trimmed(argument));
    if (text == "1" || text == "ON")
        return true;
    if (text == "0" || text == "OFF")
        return false;
    throw ScpiFailure{-224, "Illegal parameter value"};
}

// The sign is written for positive values too: 1.55e-6 gives "+1.55000000E-06".
std::string Signed(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.8E", value);
    return text;
}

using Format = std::string (*)(double);

// Builds a handler that keeps its own copies of the factor and suffixes, since it outlives this
// call.
ScpiMeter::Run SetWavelength(double bare, Suffixes suffixes)
{
    return [bare, suffixes](ScpiMeter& m, const std::string& argument) -> std::optional<std::string> {
        // The result is in nanometres whatever the input: with the lightwave factors, "1.55E-6",
        // "1.55UM" and "1550NM" all give 1550. The range is checked before the store, so a refused
        // value leaves the old wavelength in place.
        const double nm = RealArgument(argument, bare, suffixes);
        if (nm < Sensor::kLowestWavelengthNm || nm > Sensor::kHighestWavelengthNm)
            throw ScpiFailure{-222, "Data out of range"};
        m.Sensing().wavelength_nm = nm;
        return std::nullopt;
    };
}

// A reading taken now (READ?, MEASure?).
ScpiMeter::Run Read(Format format)
{
    // The argument is unused because Unit turns away a query that carries one before the handler
    // runs.
    return [format](ScpiMeter& m, const std::string&) -> std::optional<std::string> {
        return format(m.Sensing().Shown(m.Sensing().Measure()));
    };
}

// The last reading taken (FETCh?): none since a reset or reconfiguration is stale.
ScpiMeter::Run Fetch(Format format)
{
    return [format](ScpiMeter& m, const std::string&) -> std::optional<std::string> {
        // The stored reading goes through Shown at each fetch, not once when it is taken.
        const std::optional<double> last = m.Sensing().Last();
        if (!last)
            throw ScpiFailure{-230, "Data corrupt or stale"};
        return format(m.Sensing().Shown(*last));
    };
}

// Takes a reading and drops the value here; a later FETCh? gets it from the sensor's Last.
std::optional<std::string> Initiate(ScpiMeter& m, const std::string&)
{
    m.Sensing().Measure();
    return std::nullopt;
}

// Returns a fresh list on each call, so both factories can move the entries into their own sets.
std::vector<ScpiMeter::Command> SystemCommands()
{
    return {
        {"SYSTem:ERRor[:NEXT]?", false, false,
         [](ScpiMeter& m, const std::string&) -> std::optional<std::string> { return m.NextError(); }},
        {"SYSTem:VERSion?", false, false,
         [](ScpiMeter&, const std::string&) -> std::optional<std::string> { return "1999.0"; }},
    };
}

} // namespace

// Remembers which quote character is open, so an apostrophe inside double quotes does not close
// them. Quotes stay in the unit, empty units are kept for the caller to skip, and an unclosed
// quote takes the rest of the message into one unit.
std::vector<std::string> SplitUnits(const std::string& message)
{
    std::vector<std::string> units(1);
    char quote = 0;
    for (char c : message) {
        if (quote) {
            if (c == quote)
                quote = 0; // a doubled quote closes and opens again
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            units.emplace_back();
            // Skips the append below, so the separator does not become the first character of the
            // new unit.
            continue;
        }
        units.back() += c;
    }
    return units;
}

// A setting and its query are separate entries that differ by the final ?. Unit runs the first
// entry that matches, so the order matters if two patterns can accept the same header.
ScpiMeter::CommandSet ScpiMeter::PowerMeterCommands()
{
    CommandSet set;
    set.identity = "VEXALIB,SIMULATED POWER METER,SIM-PM-0,1.0";
    set.commands = {
        {"[SENSe]:CORRection:WAVelength", true, false, SetWavelength(1.0, {{"NM", 1.0}})},
        {"[SENSe]:CORRection:WAVelength?", false, false,
         [](ScpiMeter& m, const std::string&) -> std::optional<std::string> {
             return Scientific(m.Sensing().wavelength_nm);
         }},
        {"[SENSe]:POWer[:DC]:UNIT", true, false,
         [](ScpiMeter& m, const std::string& argument) -> std::optional<std::string> {
             const std::string unit = UpperCase(Trimmed(argument));
             if (unit != "W" && unit != "DBM")
                 throw ScpiFailure{-224, "Illegal parameter value"};
             m.Sensing().dbm = unit == "DBM";
             return std::nullopt;
         }},
        {"[SENSe]:POWer[:DC]:UNIT?", false, false,
         [](ScpiMeter& m, const std::string&) -> std::optional<std::string> {
             return m.Sensing().dbm ? "DBM" : "W";
         }},
        // Expected value and resolution may follow; the simulated sensor ranges by itself.
        {"CONFigure[:SCALar][:POWer][:DC]", false, false,
         [](ScpiMeter& m, const std::string&) -> std::optional<std::string> {
             // Without a stored reading, FETCh? reports stale data until INITiate, READ? or
             // MEASure? takes a new one.
             m.Sensing().Forget();
             m.Sensing().auto_range = true;
             return std::nullopt;
         }},
        {"CONFigure?", false, false,
         [](ScpiMeter&, const std::string&) -> std::optional<std::string> { return "POW"; }},
        {"INITiate[:IMMediate]", false, true, Initiate},
        {"FETCh[:SCALar][:POWer][:DC]?", false, false, Fetch(Scientific)},
        {"READ[:SCALar][:POWer][:DC]?", false, true, Read(Scientific)},
        {"MEASure[:SCALar][:POWer][:DC]?", false, true, Read(Scientific)},
    };
    for (Command& c : SystemCommands())
        set.commands.push_back(std::move(c));
    return set;
}

// The # nodes accept the suffix 1 or none, so "SENS1:CHAN1:POW:WAV" and "SENS:POW:WAV" reach the
// same handler.
ScpiMeter::CommandSet ScpiMeter::LightwaveCommands()
{
    CommandSet set;
    set.identity = "VEXALIB,LIGHTWAVE MULTIMETER (SIMULATED),SIM-LW-0,1.0";
    set.commands = {
        // A bare number is in metres.
        {"SENSe#[:CHANnel#]:POWer:WAVelength", true, false, SetWavelength(1e9, {{"NM", 1.0}, {"UM", 1e3}})},
        {"SENSe#[:CHANnel#]:POWer:WAVelength?", false, false,
         [](ScpiMeter& m, const std::string&) -> std::optional<std::string> {
             // The sensor keeps nanometres and the reply is in metres, the unit of a bare number
             // in the setting.
             return Signed(m.Sensing().wavelength_nm * 1e-9);
         }},
        {"SENSe#[:CHANnel#]:POWer:UNIT", true, false,
         [](ScpiMeter& m, const std::string& argument) -> std::optional<std::string> {
             const std::string unit = UpperCase(Trimmed(argument));
             if (unit != "0" && unit != "1" && unit != "W" && unit != "DBM")
                 throw ScpiFailure{-224, "Illegal parameter value"};
             // Code 0 is dBm and 1 is watts, in the setting as in the query's reply.
             m.Sensing().dbm = unit == "0" || unit == "DBM";
             return std::nullopt;
         }},
        {"SENSe#[:CHANnel#]:POWer:UNIT?", false, false,
         [](ScpiMeter& m, const std::string&) -> std::optional<std::string> {
             return m.Sensing().dbm ? "+0" : "+1";
         }},
        {"SENSe#[:CHANnel#]:POWer:RANGe:AUTO", true, false,
         [](ScpiMeter& m, const std::string& argument) -> std::optional<std::string> {
             m.Sensing().auto_range = BooleanArgument(argument);
             return std::nullopt;
         }},
        {"SENSe#[:CHANnel#]:POWer:RANGe:AUTO?", false, false,
         [](ScpiMeter& m, const std::string&) -> std::optional<std::string> {
             return m.Sensing().auto_range ? "+1" : "+0";
         }},
        {"INITiate#[:CHANnel#][:IMMediate]", false, true, Initiate},
        {"FETCh#[:CHANnel#][:SCALar]:POWer[:DC]?", false, false, Fetch(Signed)},
        {"READ#[:CHANnel#][:SCALar]:POWer[:DC]?", false, true, Read(Signed)},
    };
    for (Command& c : SystemCommands())
        set.commands.push_back(std::move(c));
    return set;
}

// The compiled entries point into set_.commands, so that vector must not grow or be replaced
// afterwards. This is also why a meter cannot be copied.
ScpiMeter::ScpiMeter(CommandSet set, Sensor sensor)
    : set_(std::move(set))
    , sensor_(std::move(sensor))
{
    for (const Command& c : set_.commands)
        compiled_.push_back(Compile(c));
}

// Turns "[SENSe]:CORRection:WAVelength?" into a query of three nodes: SENS or SENSE (optional),
// CORR or CORRECTION, and WAV or WAVELENGTH.
ScpiMeter::Compiled ScpiMeter::Compile(const Command& command)
{
    Compiled c;
    c.command = &command;
    std::string pattern = command.pattern;
    c.query = !pattern.empty() && pattern.back() == '?';
    if (c.query)
        pattern.pop_back();
    bool in_brackets = false;
    bool optional = false;
    std::string text;
    // Ends the node being collected. Neighbouring marks such as "]:" call it with no text, which
    // must not add an empty node.
    const auto flush = [&] {
        if (text.empty())
            return;
        Node n;
        n.optional = optional;
        n.suffix = text.back() == '#';
        if (n.suffix)
            text.pop_back();
        // The short form is read from the capitals, so this has to come before the text is
        // upper-cased for the long form.
        for (char ch : text)
            if (std::isupper(static_cast<unsigned char>(ch)))
                n.short_form += ch;
        n.long_form = UpperCase(text);
        c.nodes.push_back(n);
        text.clear();
    };
    for (char ch : pattern) {
        if (ch == '[' || ch == ']' || ch == ':') {
            flush();
            if (ch != ':')
                in_brackets = ch == '[';
            continue;
        }
        // Optionality is taken at the node's first letter, so "[:NEXT]" and "[SENSe]:" both mark
        // the right node, whichever side of the bracket the colon is on.
        if (text.empty())
            optional = in_brackets;
        text += ch;
    }
    flush();
    return c;
}

// Matches header nodes from h on against pattern nodes from p on; both must run out together. An
// optional node is first tried as left out and then as present, so CORR:WAV matches
// "[SENSe]:CORRection:WAVelength" by skipping SENSe.
bool ScpiMeter::NodesMatch(const std::vector<Node>& pattern, std::size_t p,
                           const std::vector<std::string>& header, std::size_t h)
{
    if (p == pattern.size())
        return h == header.size();
    const Node& n = pattern[p];
    if (n.optional && NodesMatch(pattern, p + 1, header, h))
        return true;
    if (h == header.size())
        return false;
    std::string mnemonic = header[h];
    std::string suffix;
    // Splits "SENS1" into "SENS" and "1", putting each digit in front to keep their order. "01" is
    // not accepted as 1.
    while (!mnemonic.empty() && std::isdigit(static_cast<unsigned char>(mnemonic.back()))) {
        suffix.insert(suffix.begin(), mnemonic.back());
        mnemonic.pop_back();
    }
    // The simulated meters have one sensor: slot and channel 1.
    if (!suffix.empty() && (!n.suffix || suffix != "1"))
        return false;
    // Only the exact short or long form counts: WAV and WAVELENGTH match, WAVEL does not.
    if (mnemonic != n.short_form && mnemonic != n.long_form)
        return false;
    return NodesMatch(pattern, p + 1, header, h + 1);
}

// Runs the units in order and goes on after a failing one, which just adds no reply. The measured
// flag covers the whole message, so "INIT;FETC?" returns a reply marked as measured, though FETCh?
// itself takes no reading.
std::optional<MeterReply> ScpiMeter::Handle(const std::string& message)
{
    std::vector<std::string> replies;
    std::vector<std::string> path; // each message starts at the root
    bool measured = false;
    for (const std::string& unit : SplitUnits(message)) {
        const std::string u = Trimmed(unit);
        if (u.empty())
            continue;
        if (std::optional<std::string> reply = Unit(u, path, measured))
            replies.push_back(*reply);
    }
    if (replies.empty())
        return std::nullopt;
    MeterReply r;
    r.measured = measured;
    for (std::size_t i = 0; i < replies.size(); ++i)
        r.line += (i ? ";" : "") + replies[i];
    return r;
}

std::optional<std::string> ScpiMeter::Unit(const std::string& unit, std::vector<std::string>& path,
                                           bool& measured)
{
    const auto blank = unit.find_first_of(" \t");
    std::string header = unit.substr(0, blank);
    const std::string argument = blank == std::string::npos ? "" : Trimmed(unit.substr(blank));
    // The unit arrives trimmed and not empty, so front() is valid. Common commands return before
    // the path is touched: in "SENS:POW:UNIT W;*OPC?;UNIT?" the last unit still resolves under
    // SENS:POW.
    if (header.front() == '*')
        return CommonCommand(UpperCase(header), argument);
    const bool absolute = header.front() == ':';
    if (absolute)
        header.erase(0, 1);
    const bool query = !header.empty() && header.back() == '?';
    if (query)
        header.pop_back();
    // After "SENS:CORR:WAV 1550" the path is SENS, CORR, so "WAV?" is looked up as SENS:CORR:WAV.
    // A leading colon starts from the root instead.
    std::vector<std::string> nodes = absolute ? std::vector<std::string>{} : path;
    for (const std::string& n : SplitOn(UpperCase(header), ':'))
        nodes.push_back(n);
    const Compiled* found = nullptr;
    for (const Compiled& c : compiled_)
        if (c.query == query && NodesMatch(c.nodes, 0, nodes, 0)) {
            found = &c;
            break;
        }
    if (!found) {
        Error(-113, "Undefined header");
        return std::nullopt;
    }
    // Set once the header is known, before the argument checks, so a unit with a bad argument
    // still moves the path while an undefined header leaves it alone.
    path.assign(nodes.begin(), nodes.end() - 1);
    if (found->command->takes_argument && argument.empty() && !query) {
        Error(-109, "Missing parameter");
        return std::nullopt;
    }
    if (query && !argument.empty()) {
        Error(-108, "Parameter not allowed");
        return std::nullopt;
    }
    try {
        std::optional<std::string> reply = found->command->run(*this, argument);
        // Reached only if the handler did not throw, so a failed reading does not mark the message
        // as measured.
        measured = measured || found->command->measures;
        return reply;
    } catch (const ScpiFailure& f) {
        Error(f.code, f.text);
        return std::nullopt;
    }
}

std::optional<std::string> ScpiMeter::CommonCommand(const std::string& header, const std::string& argument)
{
    // Reads a register mask, rounded to a whole number from 0 to 255. An empty result means the
    // error is already queued, and the caller leaves the register as it was.
    const auto register_value = [&]() -> std::optional<int> {
        if (argument.empty()) {
            Error(-109, "Missing parameter");
            return std::nullopt;
        }
        try {
            const double v = std::round(RealArgument(argument, 1.0));
            if (v < 0 || v > 255)
                throw ScpiFailure{-222, "Data out of range"};
            return static_cast<int>(v);
        } catch (const ScpiFailure& f) {
            Error(f.code, f.text);
            return std::nullopt;
        }
    };
    const bool setting = header == "*ESE" || header == "*SRE";
    if (!setting && !argument.empty()) {
        Error(-108, "Parameter not allowed");
        return std::nullopt;
    }
    if (header == "*IDN?")
        return set_.identity;
    if (header == "*RST") {
        // Resets the sensor only; the error queue, event status and enable masks are kept.
        sensor_.Reset();
        return std::nullopt;
    }
    if (header == "*CLS") {
        // Clears what has been reported but not the enable masks set by *ESE and *SRE.
        errors_.clear();
        event_status_ = 0;
        return std::nullopt;
    }
    if (header == "*ESE" || header == "*SRE") {
        // The service request bit is dropped from the mask: "*SRE 255" stores 191.
        if (const std::optional<int> v = register_value())
            (header == "*ESE" ? event_enable_ : service_enable_) =
                header == "*SRE" ? *v & ~kServiceRequest : *v;
        return std::nullopt;
    }
    if (header == "*ESE?")
        return std::to_string(event_enable_);
    if (header == "*SRE?")
        return std::to_string(service_enable_);
    // Reading the register clears it, so the value is copied first.
    if (header == "*ESR?") {
        const int value = event_status_;
        event_status_ = 0;
        return std::to_string(value);
    }
    if (header == "*STB?")
        return std::to_string(StatusByte());
    if (header == "*OPC") {
        event_status_ |= kOperationComplete;
        return std::nullopt;
    }
    // Every operation completes before the next command is read: the meter
    // is a sequential device.
    if (header == "*OPC?")
        return "1";
    if (header == "*WAI")
        return std::nullopt;
    if (header == "*TST?")
        return "0";
    Error(-113, "Undefined header");
    return std::nullopt;
}

// Removes the entry it returns. Once the queue is empty, the error bit of the status byte goes out
// too.
std::string ScpiMeter::NextError()
{
    if (errors_.empty())
        return "0,\"No error\"";
    std::string next = errors_.front();
    errors_.pop_front();
    return next;
}

// The hundreds of the code choose the event bit: -113 sets the command error bit, -222 the
// execution error bit.
void ScpiMeter::Error(int code, const std::string& text)
{
    if (code <= -100 && code > -200)
        event_status_ |= kCommandError;
    else if (code <= -200 && code > -300)
        event_status_ |= kExecutionError;
    else if (code <= -300 && code > -400)
        event_status_ |= kDeviceError;
    else if (code <= -400 && code > -500)
        event_status_ |= kQueryError;
    // At 16 entries the newest is overwritten and the older ones stay. The event bit of the lost
    // error has already been set above.
    if (errors_.size() >= kErrorQueueSize) {
        errors_.back() = "-350,\"Queue overflow\"";
        return;
    }
    errors_.push_back(std::to_string(code) + "," + Quoted(text));
}

// Worked out on each call, so it follows the queue and registers at once. Service request comes
// last because it depends on the other bits: with an error queued and *SRE at 4, the result is 4 +
// 64 = 68.
int ScpiMeter::StatusByte() const
{
    int status = 0;
    if (!errors_.empty())
        status |= kErrorAvailable;
    if (event_status_ & event_enable_)
        status |= kEventSummary;
    if (status & service_enable_)
        status |= kServiceRequest;
    return status;
}

} // namespace vexa::sim
