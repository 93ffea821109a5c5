// What the soak's actions and its invariants share: the operator's bench, the
// state before an action, what an action may change, the first broken promise
// and the session's figures.
#pragma once

#include "lut/lut_point.h"
#include "soak/dice.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vexalib/sim.h>

class CompensationTool;
class PromptRecorder;
class QSlider;

// The store's time-out box at its minimum: a dropped event costs this much.
inline constexpr double kStoreTimeoutS = 5.0;
// Stores whose download or verify events are dropped: each waits a whole time-out.
inline constexpr int kDroppedEventStores = 2;
// Saves go to soak-0.lut ... soak-<pool - 1>.lut, so files are saved over.
inline constexpr int kSaveFilePool = 12;

// The independent reference for the tool's fixed-decimal texts.
inline QString fixed(double x, int decimals)
{
    return QString::asprintf("%.*f", decimals, x);
}

// The first promise the session found broken, with the action it broke in.
class Verdict {
public:
    void begin(int index, const char* kind)
    {
        index_ = index;
        kind_ = kind;
    }
    void fail(const QString& what);
    void expect(bool ok, const QString& what)
    {
        if (!ok)
            fail(what);
    }
    void expect_line(const QStringList& lines, const QString& line);
    // Empty while every promise held.
    const QString& failure() const { return failure_; }

private:
    int index_ = 0;
    const char* kind_ = "";
    QString failure_;
};

struct Figures {
    std::map<QString, int> actions;
    std::map<QString, double> action_seconds;
    int faults_thrown = 0;
    int faults_by_result = 0;
    std::map<QString, int> faults_by_call;
    std::uint64_t calls_drawn = 0;
    int saves_attempted = 0;
    int saves_cancelled = 0;
    int saves_succeeded = 0;
    int stores_attempted = 0;
    int stores_succeeded = 0;
    std::map<QString, int> store_plans;
    int store_timeouts = 0;
    int stores_cancelled = 0;
    int history_walks = 0;
    int sessions_saved = 0;
    int sessions_opened = 0;
    int tones = 0;
    int cell_texts_refused = 0;
    qint64 console_lines = 0;
    double seconds = 0.0;

    QString report(std::uint32_t seed, int total) const;
};

// The operator at the bench: the tool, the prompts they answer, their dice.
struct Operator {
    CompensationTool& tool;
    PromptRecorder& prompts;
    Dice dice;
    QString save_dir;
    Figures& figures;
    Verdict& verdict;
    int dropped_event_stores_left = kDroppedEventStores;
};

// The state of the widgets before an action, for the action and the checks after it.
struct Before {
    LUTPoints points;
    std::size_t boxes = 0;
    std::optional<int> selected;
    int sld_ampl = 0;
    int sld_phase = 0;
    int rf[3] = {0, 0, 0};
};

// A cell text and what the table must make of it.
struct CellText {
    QString text;
    enum class Kind { Number, Refused, Either } kind = Kind::Number;
};

// What an action did and may have changed: the invariants check the rest stayed.
struct Effect {
    // The points the action may edit.
    enum class Scope { None, OneRow, All } scope = Scope::None;
    int row = -1;
    bool phase_edited = false; // the row's phase went through the value rules
    QSlider* slider = nullptr; // the point slider the operator moved: the point, its cell and label follow it
    int column = -1;           // a cell of the row was given a text
    CellText typed = {};
    // The box the action ends in, and its outcome checked against the device and the files.
    enum class Box { None, Generation, Save, Store } box = Box::None;
    bool silent = false;                       // the action writes no console line
    QString saved_file = {};                   // Box::Save: where the table goes
    vexa::sim::DeviceState device_before = {}; // Box::Store: the device before the store
    bool store_cancelled = false;              // Box::Store: the operator pressed Cancel during the store
    QStringList expected_lines = {};           // console lines the action must write
    // A session file the action saved (its data must be the document's) or opened (the document
    // must be its data).
    QString session_saved = {};
    QString session_opened = {};
};
