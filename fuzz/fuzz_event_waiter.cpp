// The event waiter fed from several producer threads at once, as the library's
// event threads feed it, while the consumer takes events. Checked: exactly the
// watched events come out, whole, each once; each producer's events come out
// in the order it sent them; and a terminal wait returns the first queued
// terminal event, discarding only events before it.
//
// Input, read from the front (missing bytes read as 0):
//   mode              bit 0: the consumer makes terminal waits, else plain waits
//   threads           1 + byte % 4 producers
//   listen calls      byte % 4 calls of listen_for, each: count byte % 5, codes byte % 8
//   terminal mask     bit k: code k of the alphabet is terminal
//   per producer      count byte % 32, then per event: code byte % 8, form byte % 5,
//                     IntInt: a 4-byte second value; IntBytes: length byte % 24, bytes
// Codes are indexes into an alphabet of the library's event codes and strangers.
#include "synth/event_waiter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFinished = vexa::CompensationEvents_DOWNLOAD_FINISHED;
constexpr int kError = vexa::CompensationEvents_DOWNLOAD_ERROR;
constexpr int kVerified = vexa::CompensationEvents_VERIFY_SUCCESS;
constexpr int kVerifyFail = vexa::CompensationEvents_VERIFY_FAIL;
// The library's completion events, then codes it never sends.
constexpr std::array<int, 8> kAlphabet = {kFinished, kError, kVerified, kVerifyFail, 0, 1, -7, 99};
constexpr int kMaxThreads = 4;
constexpr int kMaxEventsPerThread = 32;
// Long enough never to run out while producers are busy; a lost event shows as
// this wait failing, well within libFuzzer's own time-out.
constexpr double kGenerousWait = 3.0;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "event waiter: %s\n", what.c_str());
    std::abort();
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int below(int n) { return byte() % n; }
    int int32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t{byte()} << (8 * i);
        return static_cast<int>(v);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

enum class Form { Plain, Int, IntInt, Real, IntBytes };

// An event with a plain form carries nothing to tell it apart; every other
// form carries a tag naming its producer and its place in that producer's order.
struct Sent {
    int producer = 0;
    int seq = 0;
    Form form = Form::Plain;
    WaitedEvent event;
};

int tag_of(int producer, int seq)
{
    return producer * 1000 + seq;
}

Sent read_event(Input& in, int producer, int seq)
{
    Sent s{producer, seq, static_cast<Form>(0), {}};
    s.event.message = kAlphabet[in.below(kAlphabet.size())];
    s.form = static_cast<Form>(in.below(5));
    const int tag = tag_of(producer, seq);
    switch (s.form) {
    case Form::Plain:
        break;
    case Form::Int:
        s.event.params = {tag};
        break;
    case Form::IntInt:
        s.event.params = {tag, in.int32()};
        break;
    case Form::Real:
        s.event.params = {static_cast<double>(tag)};
        break;
    case Form::IntBytes: {
        std::vector<std::uint8_t> bytes(in.below(24));
        for (auto& b : bytes)
            b = in.byte();
        s.event.params = {tag, bytes};
        break;
    }
    }
    return s;
}

void deliver(EventWaiter& w, const Sent& s)
{
    const WaitedEvent::Params& p = s.event.params;
    const int m = s.event.message;
    switch (s.form) {
    case Form::Plain:
        w.EventAction(nullptr, m);
        break;
    case Form::Int:
        w.EventAction(nullptr, m, std::get<int>(p[0]));
        break;
    case Form::IntInt:
        w.EventAction(nullptr, m, std::get<int>(p[0]), std::get<int>(p[1]));
        break;
    case Form::Real:
        w.EventAction(nullptr, m, std::get<double>(p[0]));
        break;
    case Form::IntBytes:
        w.EventAction(nullptr, m, std::get<int>(p[0]), std::get<std::vector<std::uint8_t>>(p[1]));
        break;
    }
}

struct Plan {
    bool terminal_mode = false;
    std::vector<std::vector<int>> listen_calls;
    std::set<int> terminal;
    std::vector<std::vector<Sent>> producers;
};

Plan read_plan(Input& in)
{
    Plan plan;
    plan.terminal_mode = in.byte() & 1u;
    const int threads = 1 + in.below(kMaxThreads);
    plan.listen_calls.resize(in.below(4));
    for (auto& codes : plan.listen_calls) {
        codes.resize(in.below(5));
        for (int& c : codes)
            c = kAlphabet[in.below(kAlphabet.size())];
    }
    const std::uint8_t mask = in.byte();
    for (std::size_t k = 0; k < kAlphabet.size(); ++k)
        if (mask & (1u << k))
            plan.terminal.insert(kAlphabet[k]);
    plan.producers.resize(threads);
    for (int t = 0; t < threads; ++t) {
        const int count = in.below(kMaxEventsPerThread);
        for (int seq = 0; seq < count; ++seq)
            plan.producers[t].push_back(read_event(in, t, seq));
    }
    return plan;
}

// What may still come out of the waiter: tagged events by tag, untagged ones
// counted by code; and the place each producer's order has reached.
class Expected {
public:
    Expected(const Plan& plan, const std::set<int>& watched)
    {
        for (const auto& events : plan.producers)
            for (const Sent& s : events)
                if (watched.count(s.event.message)) {
                    ++total_;
                    if (s.form == Form::Plain)
                        ++untagged_[s.event.message];
                    else {
                        tagged_.emplace(tag_of(s.producer, s.seq), s);
                        sent_seqs_[s.producer].push_back(s.seq);
                    }
                }
    }

    int total() const { return total_; }

    // Checks one event that came out and crosses it off.
    void take(const WaitedEvent& got)
    {
        if (got.params.empty()) {
            if (untagged_[got.message]-- <= 0)
                fail("an event without values came out that was not sent and watched, code "
                     + std::to_string(got.message));
            return;
        }
        const int tag = tag_of_event(got);
        const auto it = tagged_.find(tag);
        if (it == tagged_.end())
            fail("an event came out that was not sent and watched, or twice, tag " + std::to_string(tag));
        const Sent& sent = it->second;
        if (sent.event.message != got.message || sent.event.params != got.params)
            fail("an event came out changed, tag " + std::to_string(tag));
        int& last = last_seq_.try_emplace(sent.producer, -1).first->second;
        if (sent.seq <= last)
            fail("producer " + std::to_string(sent.producer) + "'s events came out of order");
        last = sent.seq;
        tagged_.erase(it);
    }

    // The events a producer still had queued after the terminal waits are the
    // last ones it sent: what a terminal wait discards always precedes what it
    // returns, and nothing is lost behind it.
    void check_left_are_suffixes(const std::vector<WaitedEvent>& left) const
    {
        std::map<int, std::vector<int>> left_seqs;
        for (const WaitedEvent& e : left)
            if (!e.params.empty()) {
                const auto it = tagged_.find(tag_of_event(e));
                if (it == tagged_.end())
                    fail("an event was left that was not sent and watched, or came out twice");
                left_seqs[it->second.producer].push_back(it->second.seq);
            }
        for (const auto& [producer, seqs] : left_seqs) {
            const std::vector<int>& all = sent_seqs_.at(producer);
            if (!std::equal(seqs.begin(), seqs.end(), all.end() - static_cast<std::ptrdiff_t>(seqs.size())))
                fail("producer " + std::to_string(producer)
                     + "'s events left after the terminal waits are not its last ones");
        }
    }

private:
    static int tag_of_event(const WaitedEvent& e)
    {
        return std::visit([](const auto& v) { return tag_value(v); }, e.params.at(0));
    }
    static int tag_value(int v) { return v; }
    static int tag_value(double v) { return static_cast<int>(v); }
    static int tag_value(const std::vector<std::uint8_t>&) { fail("a byte block came first"); }

    int total_ = 0;
    std::map<int, Sent> tagged_;
    std::map<int, int> untagged_;
    std::map<int, int> last_seq_;
    std::map<int, std::vector<int>> sent_seqs_; // watched tagged events per producer, in order
};

int watched_terminal_count(const Plan& plan, const std::set<int>& watched)
{
    int n = 0;
    for (const auto& events : plan.producers)
        for (const Sent& s : events)
            n += watched.count(s.event.message) && plan.terminal.count(s.event.message);
    return n;
}

std::vector<WaitedEvent> drain(EventWaiter& w)
{
    std::vector<WaitedEvent> left;
    for (;;) {
        try {
            left.push_back(w.wait(0.0));
        } catch (const WaitTimeout&) {
            return left;
        }
    }
}

void consume_plain(EventWaiter& w, Expected& expected)
{
    for (int i = 0; i < expected.total(); ++i) {
        try {
            expected.take(w.wait(kGenerousWait));
        } catch (const WaitTimeout&) {
            fail("a watched event was lost");
        }
    }
}

void consume_terminal(EventWaiter& w, const Plan& plan, const std::set<int>& watched, Expected& expected)
{
    const int terminals = watched_terminal_count(plan, watched);
    for (int i = 0; i < terminals; ++i) {
        try {
            const WaitedEvent e = synth::_wait_for_terminal_event(w, plan.terminal, kGenerousWait);
            if (!plan.terminal.count(e.message))
                fail("a terminal wait returned a non-terminal event");
            expected.take(e);
        } catch (const WaitTimeout&) {
            fail("a terminal event was lost or skipped");
        }
    }
}

void check_after_terminal_waits(EventWaiter& w, const Plan& plan, Expected& expected)
{
    try {
        synth::_wait_for_terminal_event(w, plan.terminal, 0.0);
        fail("a terminal wait without time did not fail at once");
    } catch (const WaitTimeout& e) {
        if (std::strcmp(e.what(), "Timed out waiting for terminal event.") != 0)
            fail(std::string("a terminal wait without time failed with: ") + e.what());
    }
    const std::vector<WaitedEvent> left = drain(w);
    for (const WaitedEvent& e : left)
        if (plan.terminal.count(e.message))
            fail("a terminal event was left behind by the terminal waits");
    expected.check_left_are_suffixes(left);
    for (const WaitedEvent& e : left)
        expected.take(e);
}

std::set<int> listen(EventWaiter& w, const Plan& plan)
{
    std::set<int> watched;
    for (const auto& codes : plan.listen_calls) {
        w.listen_for(codes);
        watched.insert(codes.begin(), codes.end());
    }
    if (w.watched() != watched)
        fail("the watched set is not the union of the listened codes");
    return watched;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    const Plan plan = read_plan(in);
    EventWaiter waiter;
    const std::set<int> watched = listen(waiter, plan);
    Expected expected(plan, watched);

    std::latch start(static_cast<std::ptrdiff_t>(plan.producers.size()) + 1);
    std::vector<std::thread> producers;
    for (const auto& events : plan.producers)
        producers.emplace_back([&waiter, &events, &start] {
            start.arrive_and_wait();
            for (const Sent& s : events)
                deliver(waiter, s);
        });
    start.arrive_and_wait();
    if (plan.terminal_mode)
        consume_terminal(waiter, plan, watched, expected);
    else
        consume_plain(waiter, expected);
    for (auto& t : producers)
        t.join();

    if (plan.terminal_mode) {
        check_after_terminal_waits(waiter, plan, expected);
    } else if (!drain(waiter).empty()) {
        fail("more events came out than were sent and watched");
    }
    return 0;
}
