/*
 * Decides, call by call, whether the simulated bench should fail and in what way. Take looks
 * through the scripted faults in the order they were added and turns to the random mode only when
 * none of them matches. The random mode draws from a seeded generator, so the same seed and the
 * same sequence of calls give the same faults, and it keeps a record of each fault it makes.
 */
#include "sim/faults.h"

#include <algorithm>
#include <utility>

namespace vexa::sim {

namespace {

// A system missing on either side counts as a match, but an argument does not work both ways: a
// fault for 41 misses a call with 42 and also a call that passes none.
bool Matches(const FaultEntry& e, Call call, std::optional<std::size_t> system, std::optional<int> arg)
{
    if (e.call != call)
        return false;
    if (e.system && system && *e.system != *system)
        return false;
    return !e.fault.arg || (arg && *e.fault.arg == *arg);
}

// The ways a call can fail besides throwing: by its result.
std::optional<Fault::Kind> FailureByResult(Call call)
{
    // Calls that fall to the default can only throw in the random mode.
    switch (call) {
    case Call::Open:
    case Call::IsValid:
    case Call::StartDownload:
    case Call::StartVerify:
    case Call::ExportGlobalLUT:
        return Fault::Kind::ReturnFalse;
    case Call::Store:
        return Fault::Kind::ReturnValue;
    default:
        return std::nullopt;
    }
}

} // namespace

std::string CallName(Call call)
{
    switch (call) {
    case Call::Scan:
        return "Scan";
    case Call::ConnPort:
        return "ConnPort";
    case Call::Model:
        return "Model";
    case Call::Connect:
        return "Connect";
    case Call::Open:
        return "Open";
    case Call::Synth:
        return "Synth";
    case Call::IsValid:
        return "IsValid";
    case Call::GetCap:
        return "GetCap";
    case Call::SignalPath:
        return "SignalPath";
    case Call::SystemFunc:
        return "SystemFunc";
    case Call::VCO:
        return "VCO";
    case Call::UpdateDDSPowerLevel:
        return "UpdateDDSPowerLevel";
    case Call::UpdateRFAmplitude:
        return "UpdateRFAmplitude";
    case Call::SwitchRFAmplitudeControlSource:
        return "SwitchRFAmplitudeControlSource";
    case Call::EnableImagePathCompensation:
        return "EnableImagePathCompensation";
    case Call::ClearTone:
        return "ClearTone";
    case Call::SetCalibrationTone:
        return "SetCalibrationTone";
    case Call::PhaseResync:
        return "PhaseResync";
    case Call::EnableAmplifier:
        return "EnableAmplifier";
    case Call::AODeviceList:
        return "AODeviceList";
    case Call::Subscribe:
        return "Subscribe";
    case Call::Unsubscribe:
        return "Unsubscribe";
    case Call::DownloadConstruct:
        return "DownloadConstruct";
    case Call::StartDownload:
        return "StartDownload";
    case Call::StartVerify:
        return "StartVerify";
    case Call::GetVerifyError:
        return "GetVerifyError";
    case Call::Store:
        return "Store";
    case Call::ExportGlobalLUT:
        return "ExportGlobalLUT";
    }
    // Reached only by a value that has no case above.
    return "Call" + std::to_string(static_cast<int>(call));
}

void FaultBook::Add(FaultEntry entry)
{
    faults_.push_back(std::move(entry));
}

void FaultBook::Clear()
{
    faults_.clear();
    random_.reset();
}

std::optional<Fault> FaultBook::Take(Call call, std::optional<std::size_t> system, std::optional<int> arg)
{
    auto it = std::find_if(faults_.begin(), faults_.end(),
                           [&](const FaultEntry& e) { return Matches(e, call, system, arg); });
    // A scripted hit returns without a draw, so it leaves the random sequence where it was.
    if (it == faults_.end())
        return random_ ? Draw(*random_, call) : std::nullopt;
    // Copied first, because the entry may be erased just below. With times at 1 the count drops to
    // 0 and the entry goes; a negative count is never touched and lasts until Clear.
    Fault fault = it->fault;
    if (it->fault.times > 0 && --it->fault.times == 0)
        faults_.erase(it);
    return fault;
}

void FaultBook::SetRandom(double probability, std::uint32_t seed, std::vector<Call> calls)
{
    // Ending the mode also discards its record and its count of draws, so they must be read
    // before.
    if (probability == 0.0) {
        random_.reset();
        return;
    }
    // Built aside and moved in: clang does not count a nested class with
    // member initialisers as default-constructible for std::optional here.
    RandomMode mode;
    mode.probability = probability;
    mode.calls = std::move(calls);
    mode.generator.seed(seed);
    // Replaces any earlier mode whole: draws, serial numbers and record start afresh.
    random_ = std::move(mode);
}

std::vector<RandomFault> FaultBook::TakeRandomRecord()
{
    if (!random_)
        return {};
    // Empties the record but keeps the mode going, so serial numbers and draws count on.
    return std::exchange(random_->record, {});
}

std::uint64_t FaultBook::RandomDraws() const
{
    return random_ ? random_->draws : 0;
}

std::optional<Fault> FaultBook::Draw(RandomMode& mode, Call call)
{
    if (!mode.calls.empty() && std::find(mode.calls.begin(), mode.calls.end(), call) == mode.calls.end())
        return std::nullopt;
    // Counts every eligible call, whether or not it then fails; calls outside the chosen list are
    // not counted and use no random number.
    ++mode.draws;
    // The number lies from 0 up to but not including 1, so a probability of 1 fails every eligible
    // call.
    if (std::uniform_real_distribution<double>(0.0, 1.0)(mode.generator) >= mode.probability)
        return std::nullopt;
    RandomFault made;
    made.serial = ++mode.made;
    made.call = call;
    // The generator is used again only for calls that can fail by result, where an even number
    // picks that way over throwing. Adding or removing a use here changes the faults that a given
    // seed yields.
    if (const auto by_result = FailureByResult(call); by_result && mode.generator() % 2 == 0) {
        // For Store a further number picks the value: remainders 0, 1 and 2 give -1, -2 and -3.
        made.kind = *by_result;
        // Store's failures: bad name, file system full, state file not written.
        if (made.kind == Fault::Kind::ReturnValue)
            made.value = -1 - static_cast<int>(mode.generator() % 3);
    } else {
        made.kind = Fault::Kind::Throw;
        made.text = "Random fault #" + std::to_string(made.serial) + " in " + CallName(call);
    }
    mode.record.push_back(made);
    Fault fault;
    fault.kind = made.kind;
    fault.text = made.text;
    fault.value = made.value;
    return fault;
}

} // namespace vexa::sim
