// Shared fixtures of the tool's tests.
#pragma once

#include "common/prompts.h"
#include "lut/lut_point.h"

#include <vexalib/sim.h>
#include <vexalib/vexalib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <vector>

// Replaces the operator prompts for the life of the object and records what
// they were asked; restores the previous prompts on destruction.
class PromptRecorder {
public:
    struct Box {
        QString kind; // "information" or "critical"
        QString title;
        QString text;
    };

    PromptRecorder();
    ~PromptRecorder();

    std::vector<Box> boxes;
    QStringList save_dialog_captions;
    QString next_save_file_name; // what the save dialog answers; empty = cancel
    QStringList open_dialog_captions;
    QString next_open_file_name; // what the open dialog answers; empty = cancel
    QStringList questions;       // titles of the yes/no questions asked
    bool next_answer = false;    // what every question is answered
    std::vector<QUrl> opened_urls;

private:
    Prompts saved_;
};

// Faults for vexa::sim::InjectFault: a call that throws `text` (on its first `times` calls, on
// every call for -1; a subscription only to `only_event` when one is given), and a call that
// answers as `kind` says (`value` for ReturnValue) instead of doing its work.
vexa::sim::Fault throwing(const std::string& text, int times = -1,
                          std::optional<int> only_event = std::nullopt);
vexa::sim::Fault returning(vexa::sim::Fault::Kind kind, int value = 0);

// Calls the simulated synthesiser received, as a failed comparison shows them: "ClearTone();
// EnableAmplifier(0)".
namespace QTest {
template <> char* toString(const std::vector<vexa::sim::RecordedCall>& calls);
} // namespace QTest

// Writes `bytes` to `path`, making the folders on its way; a failure fails the running test.
void write_file(const QString& path, const QByteArray& bytes);
// The bytes of the file at `path`; none when it cannot be read.
QByteArray read_file(const QString& path);

// The console lines of a pane without their time stamps.
class QPlainTextEdit;
QStringList console_messages(const QPlainTextEdit* console);

// Console lines with the figures of their time lines ("... time: 0.270 s") masked as "#.###",
// so that two runs compare line for line.
QStringList with_times_masked(QStringList lines);

// Lays out a fresh simulated bench: the given systems, an instant link, no
// faults, state files in a temporary folder of this test process.
void reset_sim_bench(const std::vector<vexa::sim::SystemSpec>& bench = {vexa::sim::SystemSpec{}});

// A fresh bench as reset_sim_bench lays it out, and its first system, connected.
vexa::VexaSystem connect_sim_system(const std::vector<vexa::sim::SystemSpec>& bench = {
                                        vexa::sim::SystemSpec{}});

// A main window around the handle, as the entry point builds it, its state folder the test
// process's own (use_own_state_folder()).
class CompensationTool;
std::unique_ptr<CompensationTool> make_tool(vexa::VexaSystem handle);

// Asks the window for a store (`ask`; its Store handler when empty) and returns once the store has
// ended and was reported, or at once when none started; false when it had not ended after
// `timeout_ms`. The window's event loop runs meanwhile.
bool store_and_wait(CompensationTool& tool, const std::function<void()>& ask = {}, int timeout_ms = 300000);
// Puts `points` in the window's session as a generation does, then forgets the step (nothing to
// undo, nothing unsaved): the table is filled anew with row 0 selected.
void put_points(CompensationTool& tool, const LUTPoints& points);
