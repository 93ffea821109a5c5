// A long operator session against a flaky synthesiser. Tens of thousands of
// seeded random actions (selections, cell texts good and bad, slider and wheel
// moves, style changes, generations, sync / amplifier / stop-tone clicks,
// saves and stores) run while the simulated bench fails a tenth of the
// library calls and delays, duplicates or drops download events. After every
// action the session checks what the tool promises:
//   - every console line carries a bracketed tag; every library failure is
//     written as exactly one such line (a failed unsubscription as none);
//   - the points obey the value rules, and no point but the edited one moved;
//   - a "Stored" box means the device's default table is the rendered table,
//     and a "Store error" box means the device's default table did not change;
//   - a "Saved" box means a readable LUT file holding the rendered table;
//   - the amplifier button, the RF levels and the tone match the device.
// A hang aborts the process with the action it hung in. Leaks are LeakSanitizer's
// (the address-sanitizer build runs this test too). The run's figures are
// printed and written to soak-figures.txt in AOC_ARTIFACT_DIR.
//
// AOC_SOAK_SEED and AOC_SOAK_ACTIONS replay or lengthen a session.
#include "app/compensation_tool.h"
#include "support/table_checks.h"
#include "support/test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using vexa::sim::Call;
using vexa::sim::Fault;
using vexa::sim::RandomFault;

namespace {

constexpr std::uint32_t kDefaultSeed = 20240917;
constexpr int kDefaultActions = 20000;
constexpr double kFaultProbability = 0.10;
// The store's time-out box at its minimum: a dropped event costs this much.
constexpr double kStoreTimeoutS = 5.0;
// Stores whose download or verify events are dropped: each waits a whole time-out.
constexpr int kDroppedEventStores = 2;
constexpr int kSaveFilePool = 12;
constexpr auto kHangLimit = std::chrono::seconds(90);

// Every library call the session reaches fails at random, except subscribing:
// a lost subscription to a success event costs a whole time-out, so the
// session fails subscriptions itself, to failure events only (StorePlan).
const std::vector<Call> kFaultingCalls{
    Call::UpdateDDSPowerLevel, Call::UpdateRFAmplitude, Call::ClearTone,      Call::SetCalibrationTone,
    Call::PhaseResync,         Call::EnableAmplifier,   Call::Unsubscribe,    Call::DownloadConstruct,
    Call::StartDownload,       Call::StartVerify,       Call::GetVerifyError, Call::Store,
    Call::ExportGlobalLUT,
};

const std::string kDefaultName = "LUTDFLT";
const QStringList kStyleNames{"Spot", "Step", "Linear", "Linear Extend", "B-Spline"};

int env_int(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

QString fixed(double x, int decimals)
{
    return QString::asprintf("%.*f", decimals, x);
}

// ---------------------------------------------------------------- randomness

class Dice {
public:
    explicit Dice(std::uint32_t seed)
        : gen_(seed)
    {
    }
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen_); }
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen_); }
    bool chance(double p) { return real(0.0, 1.0) < p; }
    template <typename T> const T& pick(const std::vector<T>& items)
    {
        return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))];
    }

private:
    std::mt19937 gen_;
};

// ---------------------------------------------------------------- the console as it is written

// Takes the console lines written since the last take: the last line read is
// marked (a block state of the pane's document), and the lines after the mark
// are the new ones, also once the pane has dropped its oldest lines past 5000.
class ConsoleTap {
public:
    explicit ConsoleTap(QPlainTextEdit* console)
        : doc_(console->document())
    {
        mark_newest();
    }

    QStringList take()
    {
        QStringList lines;
        for (QTextBlock b = doc_->lastBlock(); b.isValid() && b.userState() != kRead; b = b.previous())
            lines.prepend(without_stamp(b.text()));
        mark_newest();
        total_ += lines.size();
        return lines;
    }
    qint64 total() const { return total_; }

private:
    static constexpr int kRead = 0x50a6;

    void mark_newest() { doc_->lastBlock().setUserState(kRead); }
    static QString without_stamp(const QString& line)
    {
        static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  "));
        return QString(line).remove(stamp);
    }

    QTextDocument* doc_;
    qint64 total_ = 0;
};

// ---------------------------------------------------------------- hang watchdog

// Ends the process when the session makes no progress for too long, naming
// the action it hung in, instead of leaving it to CTest's time-out.
class HangWatchdog {
public:
    explicit HangWatchdog(std::chrono::seconds limit)
        : limit_(limit)
        , thread_([this] { watch(); })
    {
    }
    ~HangWatchdog()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void progress(int action, const char* kind)
    {
        std::lock_guard lock(mutex_);
        action_ = action;
        kind_ = kind;
        last_ = std::chrono::steady_clock::now();
    }

private:
    void watch()
    {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
            if (std::chrono::steady_clock::now() - last_ > limit_) {
                std::fprintf(stderr, "soak: no progress for %lld s in action %d (%s): hang\n",
                             static_cast<long long>(limit_.count()), action_, kind_);
                std::abort();
            }
        }
    }

    std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    int action_ = -1;
    const char* kind_ = "start";
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::thread thread_;
};

// ---------------------------------------------------------------- actions and figures

enum class Action {
    SelectRow,
    ClearSelection,
    TypeCell,
    MovePointSlider,
    WheelPointSlider,
    ChangeStyle,
    Generate,
    ToggleSync,
    ToggleAmplifier,
    StopTone,
    MoveRfSlider,
    Save,
    Store,
};

struct ActionKind {
    Action action;
    const char* name;
    int weight; // per mille
};

// Mostly tuning, as an afternoon at the bench is; saves and stores now and then.
const std::vector<ActionKind> kActions{
    {Action::SelectRow, "select row", 150},
    {Action::ClearSelection, "clear selection", 10},
    {Action::TypeCell, "type cell", 250},
    {Action::MovePointSlider, "move point slider", 140},
    {Action::WheelPointSlider, "wheel", 140},
    {Action::ChangeStyle, "change style", 40},
    {Action::Generate, "generate", 12},
    {Action::ToggleSync, "toggle sync", 25},
    {Action::ToggleAmplifier, "toggle amplifier", 35},
    {Action::StopTone, "stop tone", 35},
    {Action::MoveRfSlider, "move RF slider", 125},
    {Action::Save, "save", 24},
    {Action::Store, "store", 10},
};

// How a store's events misbehave.
enum class StorePlan { Natural, Delayed, Corrupted, SubscribeFault, Dropped };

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
    int tones = 0;
    int cell_texts_refused = 0;
    qint64 console_lines = 0;
    double seconds = 0.0;

    QString report(std::uint32_t seed, int total) const
    {
        QStringList out;
        out << QStringLiteral("seed %1, %2 actions in %3 s").arg(seed).arg(total).arg(seconds, 0, 'f', 1);
        for (const auto& [name, n] : actions)
            out << QStringLiteral("  action %1: %2 (%3 s)")
                       .arg(name)
                       .arg(n)
                       .arg(action_seconds.at(name), 0, 'f', 1);
        out << QStringLiteral("library calls drawn for faults: %1").arg(calls_drawn);
        out << QStringLiteral("faults injected: %1 (%2 thrown, %3 by result)")
                   .arg(faults_thrown + faults_by_result)
                   .arg(faults_thrown)
                   .arg(faults_by_result);
        for (const auto& [call, n] : faults_by_call)
            out << QStringLiteral("  faults in %1: %2").arg(call).arg(n);
        out << QStringLiteral("saves: %1 attempted, %2 succeeded, %3 cancelled")
                   .arg(saves_attempted)
                   .arg(saves_succeeded)
                   .arg(saves_cancelled);
        out << QStringLiteral("stores: %1 attempted, %2 succeeded, %3 timed out")
                   .arg(stores_attempted)
                   .arg(stores_succeeded)
                   .arg(store_timeouts);
        for (const auto& [plan, n] : store_plans)
            out << QStringLiteral("  stores with events %1: %2").arg(plan).arg(n);
        out << QStringLiteral("tones played: %1").arg(tones);
        out << QStringLiteral("cell texts refused: %1").arg(cell_texts_refused);
        out << QStringLiteral("console lines written: %1").arg(console_lines);
        return out.join(QLatin1Char('\n'));
    }
};

// A cell text and what the table must make of it.
struct CellText {
    QString text;
    enum class Kind { Number, Refused, Either } kind = Kind::Number;
};

// What an action may change in the point list.
struct Effect {
    enum class Scope { None, OneRow, All } scope = Scope::None;
    int row = -1;
    bool phase_edited = false; // the row's phase went through the value rules
    QSlider* slider = nullptr; // the point slider the operator moved: the point, its cell and label follow it
    int column = -1;           // a cell of the row was given a text
    CellText typed = {};
};

// The state of the device and the widgets before an action, for the checks after it.
struct Before {
    LUTPoints points;
    std::size_t boxes = 0;
    std::optional<int> selected;
    int sld_ampl = 0;
    int sld_phase = 0;
    int rf[3] = {0, 0, 0};
    vexa::sim::DeviceState device; // read only before saves and stores
};

// ---------------------------------------------------------------- the session

class Session {
public:
    Session(CompensationTool& tool, PromptRecorder& prompts, std::uint32_t seed, const QString& save_dir)
        : tool_(tool)
        , prompts_(prompts)
        , dice_(seed)
        , save_dir_(save_dir)
        , tap_(tool.console)
    {
    }

    // Runs until `count` actions are done or a promise is broken.
    void run(int count, HangWatchdog& watchdog)
    {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < count && failure_.isEmpty(); ++i) {
            // The afternoon begins with a starting LUT, as the operator's does.
            const ActionKind& kind = i == 0 ? generation() : pick_action();
            watchdog.progress(i, kind.name);
            index_ = i;
            kind_ = kind.name;
            ++figures_.actions[QString::fromLatin1(kind.name)];
            const qint64 start = clock.nsecsElapsed();
            one_action(kind.action);
            figures_.action_seconds[QString::fromLatin1(kind.name)] += (clock.nsecsElapsed() - start) / 1e9;
        }
        figures_.seconds = clock.elapsed() / 1000.0;
        figures_.console_lines = tap_.total();
    }

    const QString& failure() const { return failure_; }
    Figures& figures() { return figures_; }
    const QStringList& saved_files() const { return saved_files_; }

private:
    static const ActionKind& generation()
    {
        return *std::find_if(kActions.begin(), kActions.end(),
                             [](const ActionKind& k) { return k.action == Action::Generate; });
    }

    const ActionKind& pick_action()
    {
        int roll = dice_.below(1000);
        for (const ActionKind& k : kActions) {
            if (roll < k.weight)
                return k;
            roll -= k.weight;
        }
        return kActions.front();
    }

    void one_action(Action action)
    {
        Before before = snapshot(action);
        const Effect effect = perform(action, before);
        // The tone timer, the queued replot and deferred deletions (closed cell
        // editors) run here, as between two of the operator's moves.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QStringList lines = pending_ + tap_.take();
        pending_.clear();
        const std::vector<RandomFault> faults = vexa::sim::TakeRandomFaults();
        count_faults(faults);
        check_lines_are_tagged(lines);
        check_failures_logged(lines, faults);
        check_cell(effect);
        check_points(before, effect);
        check_device_follows_controls(before, lines);
        check_boxes(action, before, lines);
    }

    Before snapshot(Action action) const
    {
        Before b;
        b.points = tool_.lut_points_global;
        b.boxes = prompts_.boxes.size();
        b.selected = tool_._selected_index();
        b.sld_ampl = tool_.sld_ampl->value();
        b.sld_phase = tool_.sld_phase->value();
        b.rf[0] = tool_.sld_dds->value();
        b.rf[1] = tool_.sld_w1->value();
        b.rf[2] = tool_.sld_w2->value();
        if (action == Action::Store)
            b.device = vexa::sim::State(0);
        return b;
    }

    // ------------------------------------------------------------ the operator's moves

    Effect perform(Action action, const Before& before)
    {
        switch (action) {
        case Action::SelectRow:
            return select_row();
        case Action::ClearSelection:
            tool_.tbl->clearSelection();
            return {};
        case Action::TypeCell:
            return type_cell();
        case Action::MovePointSlider:
            return move_point_slider(before);
        case Action::WheelPointSlider:
            return wheel_point_slider(before);
        case Action::ChangeStyle:
            return change_style();
        case Action::Generate:
            return generate();
        case Action::ToggleSync:
            tool_.btn_sync_wipers->click();
            return {};
        case Action::ToggleAmplifier:
            tool_.tgl_amp_enable->click();
            return {};
        case Action::StopTone:
            tool_.btn_stop_tone->click();
            return {};
        case Action::MoveRfSlider:
            return move_rf_slider();
        case Action::Save:
            return save();
        case Action::Store:
            return store();
        }
        return {};
    }

    int random_row() { return dice_.below(tool_.tbl->rowCount()); }

    Effect select_row()
    {
        if (tool_.tbl->rowCount() == 0)
            return {};
        QTableWidgetItem* item = tool_.tbl->item(random_row(), dice_.below(3));
        if (dice_.chance(0.5)) {
            tool_.tbl->selectRow(item->row());
        } else {
            tool_.tbl->scrollToItem(item);
            QTest::mouseClick(tool_.tbl->viewport(), Qt::LeftButton, {},
                              tool_.tbl->visualItemRect(item).center());
        }
        return {};
    }

    CellText random_cell_text(int column)
    {
        static const std::vector<QString> refused{"",    "abc", "1.2.3", "--5", "12abc", "0x10",
                                                  "1,5", "e5",  "+",     " . ", "5e",    "one"};
        static const std::vector<QString> either{"inf", "-inf", "nan", "1e400", "-1e400", "1e-400"};
        const int roll = dice_.below(100);
        if (roll < 12)
            return {dice_.pick(refused), CellText::Kind::Refused};
        if (roll < 15)
            return {dice_.pick(either), CellText::Kind::Either};
        // Mostly within the column's rules, partly beyond them.
        const double spans[3][2] = {{-50.0, 600.0}, {-20.0, 130.0}, {-1000.0, 1000.0}};
        const double x = dice_.real(spans[column][0], spans[column][1]);
        switch (dice_.below(5)) {
        case 0:
            return {QStringLiteral("  %1 ").arg(fixed(x, 2))};
        case 1:
            return {QString::number(x, 'e', 4)};
        case 2:
            return {QString::number(std::round(x))};
        default:
            return {fixed(x, dice_.between(0, 6))};
        }
    }

    Effect type_cell()
    {
        if (tool_.tbl->rowCount() == 0)
            return {};
        const int row = random_row();
        const int column = dice_.below(3);
        const CellText typed = random_cell_text(column);
        QTableWidgetItem* item = tool_.tbl->item(row, column);
        if (dice_.chance(0.2))
            type_in_editor(item, typed.text);
        else
            item->setText(typed.text);
        return {.scope = Effect::Scope::OneRow,
                .row = row,
                .phase_edited = column == 2 && typed.kind != CellText::Kind::Refused,
                .column = column,
                .typed = typed};
    }

    // As an operator does: open the cell's editor, replace its text, press Return.
    void type_in_editor(QTableWidgetItem* item, const QString& text)
    {
        tool_.tbl->scrollToItem(item);
        tool_.tbl->editItem(item);
        QLineEdit* editor = nullptr;
        for (QLineEdit* e : tool_.tbl->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                editor = e;
        if (!editor) {
            fail(QStringLiteral("no cell editor opened"));
            return;
        }
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    }

    QSlider* random_point_slider() { return dice_.chance(0.5) ? tool_.sld_ampl : tool_.sld_phase; }

    Effect point_slider_effect(const Before& before, QSlider* slider)
    {
        const int old_value = slider == tool_.sld_ampl ? before.sld_ampl : before.sld_phase;
        if (!before.selected || slider->value() == old_value)
            return {};
        return {.scope = Effect::Scope::OneRow,
                .row = *before.selected,
                .phase_edited = slider == tool_.sld_phase,
                .slider = slider};
    }

    Effect move_point_slider(const Before& before)
    {
        QSlider* slider = random_point_slider();
        if (dice_.chance(0.6)) {
            slider->setValue(dice_.between(slider->minimum(), slider->maximum()));
        } else {
            static const std::vector<Qt::Key> keys{Qt::Key_Up,       Qt::Key_Down, Qt::Key_PageUp,
                                                   Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
            QTest::keyClick(slider, dice_.pick(keys));
        }
        return point_slider_effect(before, slider);
    }

    Effect wheel_point_slider(const Before& before)
    {
        QSlider* slider = random_point_slider();
        static const std::vector<Qt::KeyboardModifiers> held{
            Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier, Qt::ControlModifier | Qt::ShiftModifier};
        const Qt::KeyboardModifiers modifiers = dice_.pick(held);
        const int delta = dice_.pick(std::vector<int>{120, -120, 15, -480, 0});
        const int old_value = slider->value();
        const QPointF at = QPointF(slider->rect().center());
        QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider, &wheel);

        // One step per event, whatever the delta's size: Control 1, else Shift 5 pages, else a single step.
        const int step = (modifiers & Qt::ControlModifier) ? 1
                         : (modifiers & Qt::ShiftModifier) ? 5 * slider->pageStep()
                                                           : slider->singleStep();
        const int moved = delta == 0 ? old_value : old_value + (delta > 0 ? step : -step);
        expect(slider->value() == std::clamp(moved, slider->minimum(), slider->maximum()),
               QStringLiteral("wheel %1 with modifiers %2 moved the slider from %3 to %4")
                   .arg(delta)
                   .arg(int(modifiers))
                   .arg(old_value)
                   .arg(slider->value()));
        return point_slider_effect(before, slider);
    }

    Effect change_style()
    {
        QComboBox* box = dice_.chance(0.5) ? tool_.cmb_amp_interp : tool_.cmb_phase_interp;
        const int old_index = box->currentIndex();
        if (dice_.chance(0.7))
            box->setCurrentIndex(dice_.below(box->count()));
        else
            QTest::keyClick(box, dice_.chance(0.5) ? Qt::Key_Down : Qt::Key_Up);
        if (box->currentIndex() != old_index)
            expect_line(tap_peek(), QStringLiteral("[Interp] Amplitude=%1 (%2)  Phase=%3 (%4)")
                                        .arg(kStyleNames.value(tool_.cmb_amp_interp->currentIndex()))
                                        .arg(tool_.amp_interp_style)
                                        .arg(kStyleNames.value(tool_.cmb_phase_interp->currentIndex()))
                                        .arg(tool_.phase_interp_style));
        expect(tool_.amp_interp_style == tool_.cmb_amp_interp->currentIndex()
                   && tool_.phase_interp_style == tool_.cmb_phase_interp->currentIndex(),
               QStringLiteral("the styles do not follow the boxes"));
        return {};
    }

    Effect generate()
    {
        // Mostly small tables; now and then the largest one the box allows.
        const int n = dice_.chance(0.03) ? 4096 : dice_.between(8, 48);
        tool_.spin_points->setValue(n);
        tool_.spin_fmin->setValue(dice_.real(1.0, 300.0));
        tool_.spin_fmax->setValue(dice_.chance(0.1) ? dice_.real(1.0, 100.0) : dice_.real(100.0, 500.0));
        tool_.spin_start_ampl->setValue(dice_.real(0.0, 100.0));
        tool_.ao_model->setCurrentIndex(dice_.below(tool_.ao_model->count()));
        tool_.spin_wl_nm->setValue(dice_.chance(0.8) ? dice_.real(400.0, 1100.0) : dice_.real(0.1, 20000.0));
        tool_.btn_generate_download->click();
        check_generated(n);
        return {.scope = Effect::Scope::All};
    }

    Effect move_rf_slider()
    {
        QSlider* sliders[] = {tool_.sld_dds, tool_.sld_w1, tool_.sld_w2};
        QSlider* slider = sliders[dice_.below(3)];
        if (dice_.chance(0.7))
            slider->setValue(dice_.between(0, 1000));
        else
            QTest::keyClick(slider, dice_.chance(0.5) ? Qt::Key_PageUp : Qt::Key_Left);
        return {};
    }

    Effect save()
    {
        const bool cancel = dice_.chance(0.1);
        prompts_.next_save_file_name =
            cancel ? QString()
                   : QDir(save_dir_).filePath(QStringLiteral("soak-%1.lut").arg(dice_.below(kSaveFilePool)));
        if (cancel)
            ++figures_.saves_cancelled;
        else
            ++figures_.saves_attempted;
        tool_.btn_save_lut->click();
        return {};
    }

    StorePlan pick_store_plan()
    {
        // The dropped-event stores come early, so a short session has them too.
        if (dropped_left_ > 0 && figures_.stores_attempted % 7 == 3) {
            --dropped_left_;
            return StorePlan::Dropped;
        }
        const int roll = dice_.below(100);
        return roll < 55   ? StorePlan::Natural
               : roll < 80 ? StorePlan::Delayed
               : roll < 90 ? StorePlan::Corrupted
                           : StorePlan::SubscribeFault;
    }

    // Scripts what the next store's phases report (what a script does not
    // use, because the store failed before that phase, serves a later store).
    void arrange_store_events(StorePlan plan)
    {
        using vexa::sim::Phase;
        using vexa::sim::ScriptedEvent;
        const int n = TABLE_RENDER_SIZE;
        const auto ms = [this](int lo, int hi) { return std::chrono::milliseconds(dice_.between(lo, hi)); };
        // A latency of a few milliseconds delays even the natural events.
        vexa::sim::SetLinkTiming({std::chrono::microseconds(dice_.between(0, 8000)), 1e9});
        switch (plan) {
        case StorePlan::Natural:
            break;
        case StorePlan::Delayed:
            // Late, duplicated and out-of-phase events: the waits take the right ones.
            vexa::sim::ScriptPhase(
                Phase::Download,
                {ScriptedEvent{ms(0, 5), vexa::CompensationEvents_VERIFY_SUCCESS, {n}, dice_.chance(0.5)},
                 ScriptedEvent{ms(5, 30), vexa::CompensationEvents_DOWNLOAD_FINISHED, {n}},
                 ScriptedEvent{ms(30, 35), vexa::CompensationEvents_DOWNLOAD_FINISHED, {n}}});
            vexa::sim::ScriptPhase(Phase::Verify,
                                   {ScriptedEvent{ms(0, 5), vexa::CompensationEvents_DOWNLOAD_ERROR, {n / 2}},
                                    ScriptedEvent{ms(5, 30), vexa::CompensationEvents_VERIFY_SUCCESS, {n}}});
            break;
        case StorePlan::Corrupted:
            vexa::sim::CorruptNextDownload(dice_.between(1, 9));
            break;
        case StorePlan::SubscribeFault: {
            // Only a failure event's subscription: the store still hears its success events.
            Fault f;
            f.text = "Scripted subscription fault";
            f.times = 1;
            f.arg = dice_.chance(0.5) ? vexa::CompensationEvents_DOWNLOAD_ERROR
                                      : vexa::CompensationEvents_VERIFY_FAIL;
            vexa::sim::InjectFault(Call::Subscribe, f);
            break;
        }
        case StorePlan::Dropped:
            vexa::sim::ScriptPhase(dice_.chance(0.5) ? Phase::Download : Phase::Verify, {});
            break;
        }
    }

    Effect store()
    {
        static const char* const names[] = {"natural", "delayed", "corrupted", "subscribe fault", "dropped"};
        const StorePlan plan = pick_store_plan();
        ++figures_.store_plans[QString::fromLatin1(names[static_cast<int>(plan)])];
        ++figures_.stores_attempted;
        arrange_store_events(plan);
        tool_.btn_store_default->click();
        return {};
    }

    // ------------------------------------------------------------ checks

    void fail(const QString& what)
    {
        if (failure_.isEmpty())
            failure_ = QStringLiteral("action %1 (%2): %3").arg(index_).arg(QString::fromLatin1(kind_), what);
    }
    void expect(bool ok, const QString& what)
    {
        if (!ok)
            fail(what);
    }
    // Lines written so far in this action, without taking them from the tap.
    QStringList tap_peek()
    {
        QStringList lines = tap_.take();
        pending_ << lines;
        return pending_;
    }
    void expect_line(const QStringList& lines, const QString& line)
    {
        expect(lines.contains(line), QStringLiteral("missing console line \"%1\"").arg(line));
    }

    void count_faults(const std::vector<RandomFault>& faults)
    {
        for (const RandomFault& f : faults) {
            ++(f.kind == Fault::Kind::Throw ? figures_.faults_thrown : figures_.faults_by_result);
            ++figures_.faults_by_call[QString::fromStdString(vexa::sim::CallName(f.call))];
        }
    }

    void check_lines_are_tagged(const QStringList& lines)
    {
        static const QRegularExpression tagged(QStringLiteral("^\\[[^\\]\\s]+\\] \\S"));
        for (const QString& line : lines)
            expect(tagged.match(line).hasMatch(), QStringLiteral("untagged console line \"%1\"").arg(line));
    }

    // A thrown failure is one tagged line that ends with its text (a failed
    // unsubscription is ignored without a line); a failure by result shows
    // as the line its caller writes for it.
    void check_failures_logged(const QStringList& lines, const std::vector<RandomFault>& faults)
    {
        for (const RandomFault& f : faults) {
            if (f.kind != Fault::Kind::Throw) {
                expect_line(lines, line_for_failed_result(f));
                continue;
            }
            const QString text = QString::fromStdString(f.text);
            const QStringList with_text = lines.filter(text);
            const int wanted = f.call == Call::Unsubscribe ? 0 : 1;
            expect(with_text.size() == wanted && (wanted == 0 || with_text[0].endsWith(text)),
                   QStringLiteral("fault \"%1\" is in %2 console line(s), not %3: %4")
                       .arg(text)
                       .arg(with_text.size())
                       .arg(wanted)
                       .arg(with_text.join(QStringLiteral(" | "))));
        }
        for (const QString& line : lines)
            if (line.startsWith(QStringLiteral("[Tone] idx=")))
                ++figures_.tones;
    }

    static QString line_for_failed_result(const RandomFault& f)
    {
        switch (f.call) {
        case Call::StartDownload:
            return QStringLiteral("[CTDL:GLOBAL] StartDownload() -> False");
        case Call::StartVerify:
            return QStringLiteral("[CTDL:GLOBAL] StartVerify() -> False");
        case Call::ExportGlobalLUT:
            return QStringLiteral("[Save] Exporter returned: False");
        case Call::Store:
            return QStringLiteral("[Store] Store() returned idx=%1").arg(f.value);
        default:
            return QStringLiteral("(a line for the failed result of call %1)").arg(int(f.call));
        }
    }

    // The cell edit, once the table has taken it (an editor commits at the next turn of the event loop).
    void check_cell(const Effect& effect)
    {
        if (effect.column < 0)
            return;
        const int row = effect.row;
        const int column = effect.column;
        const CellText& typed = effect.typed;
        const LUTPoint& p = tool_.lut_points_global[static_cast<std::size_t>(row)];
        const double values[] = {p.f_mhz, p.ampl_pct, p.phase_deg};
        if (typed.kind == CellText::Kind::Refused) {
            ++figures_.cell_texts_refused;
            const QString shown = tool_.tbl->item(row, column)->text();
            expect(shown == fixed(values[column], column == 0 ? 6 : 2),
                   QStringLiteral("refused text \"%1\" left the cell showing \"%2\"").arg(typed.text, shown));
            return;
        }
        if (typed.kind == CellText::Kind::Either)
            return;
        const double x = typed.text.trimmed().toDouble();
        const double expected[] = {std::max(0.0, x), std::clamp(x, 0.0, 100.0), 0.0};
        if (column < 2)
            expect(values[column] == expected[column],
                   QStringLiteral("\"%1\" in column %2 stored %3; the cell shows \"%4\"")
                       .arg(typed.text)
                       .arg(column)
                       .arg(values[column])
                       .arg(tool_.tbl->item(row, column)->text()));
        else
            expect(std::fabs(std::remainder(p.phase_deg - x, 360.0)) < 1e-9 * std::max(1.0, std::fabs(x))
                       && (std::fabs(x) > 180.0 || p.phase_deg == x),
                   QStringLiteral("phase \"%1\" stored %2").arg(typed.text).arg(p.phase_deg));
    }

    void check_generated(int n)
    {
        const LUTPoints& points = tool_.lut_points_global;
        phase_edited_.clear();
        if (points.size() != static_cast<std::size_t>(n) || tool_.tbl->rowCount() != n) {
            fail(QStringLiteral("generated %1 points and %2 rows, not %3")
                     .arg(points.size())
                     .arg(tool_.tbl->rowCount())
                     .arg(n));
            return;
        }
        const double f_min = tool_.spin_fmin->value();
        const double f_max = tool_.spin_fmax->value();
        const double start = tool_.spin_start_ampl->value();
        for (int i = 0; i < n; ++i) {
            const LUTPoint& p = points[static_cast<std::size_t>(i)];
            const double f = f_min + (f_max - f_min) * (static_cast<double>(i) / (n - 1));
            const double a = (i == 0 || i == n - 1) ? 0.0 : start;
            expect(p.f_mhz == f && p.ampl_pct == a,
                   QStringLiteral("generated point %1 is (%2, %3), not (%4, %5)")
                       .arg(i)
                       .arg(p.f_mhz)
                       .arg(p.ampl_pct)
                       .arg(f)
                       .arg(a));
        }
    }

    // The value rules after every action, and no point moved but the one the action may edit.
    void check_points(const Before& before, const Effect& effect)
    {
        const LUTPoints& points = tool_.lut_points_global;
        if (effect.phase_edited)
            phase_edited_.insert(effect.row);
        if (effect.scope != Effect::Scope::All && points.size() != before.points.size()) {
            fail(QStringLiteral("the point count went from %1 to %2")
                     .arg(before.points.size())
                     .arg(points.size()));
            return;
        }
        expect(tool_.tbl->rowCount() == static_cast<int>(points.size()),
               QStringLiteral("table rows and points differ"));
        for (std::size_t i = 0; i < points.size(); ++i) {
            const LUTPoint& p = points[i];
            expect(std::isfinite(p.f_mhz) && p.f_mhz >= 0.0 && p.ampl_pct >= 0.0 && p.ampl_pct <= 100.0
                       && std::isfinite(p.phase_deg),
                   QStringLiteral("point %1 is (%2, %3, %4)")
                       .arg(i)
                       .arg(p.f_mhz)
                       .arg(p.ampl_pct)
                       .arg(p.phase_deg));
            if (phase_edited_.count(static_cast<int>(i)))
                expect(std::fabs(p.phase_deg) <= 180.0,
                       QStringLiteral("edited point %1 has phase %2").arg(i).arg(p.phase_deg));
            const bool may_change =
                effect.scope == Effect::Scope::All
                || (effect.scope == Effect::Scope::OneRow && effect.row == static_cast<int>(i));
            if (may_change)
                continue;
            const LUTPoint& q = before.points[i];
            expect(p.f_mhz == q.f_mhz && p.ampl_pct == q.ampl_pct && p.phase_deg == q.phase_deg,
                   QStringLiteral("point %1 changed, though the action did not edit it").arg(i));
        }
        check_selected_point_follows_slider(effect);
    }

    // Only the slider moved counts: an edit also sets the other slider from the point.
    void check_selected_point_follows_slider(const Effect& effect)
    {
        const LUTPoint* p =
            effect.slider ? &tool_.lut_points_global[static_cast<std::size_t>(effect.row)] : nullptr;
        if (effect.slider == tool_.sld_ampl)
            check_follows(tool_.sld_ampl, p->ampl_pct, effect.row, 1, tool_.lbl_ampl, QStringLiteral(" %"));
        else if (effect.slider == tool_.sld_phase)
            check_follows(tool_.sld_phase, p->phase_deg, effect.row, 2, tool_.lbl_phase,
                          QStringLiteral(" \u00b0"));
    }

    // A point slider's move reached the point, the point's cell and the value label.
    void check_follows(const QSlider* slider, double value, int row, int column, const QLabel* label,
                       const QString& unit)
    {
        const QString text = fixed(value, 2);
        const QString cell = tool_.tbl->item(row, column)->text();
        expect(value == slider->value() / 100.0 && cell == text && label->text() == text + unit,
               QStringLiteral("slider at %1, point value %2, cell \"%3\", label \"%4\"")
                   .arg(slider->value())
                   .arg(value)
                   .arg(cell, label->text()));
    }

    // The amplifier button always shows the amplifier's state; an RF level and
    // the tone reach the device unless the action logged their failure.
    void check_device_follows_controls(const Before& before, const QStringList& lines)
    {
        const vexa::sim::DeviceState device = vexa::sim::State(0);
        expect(tool_.tgl_amp_enable->isChecked() == device.amplifier_on,
               QStringLiteral("the Amplifier button and the amplifier differ"));
        expect(tool_.sync_wipers == tool_.btn_sync_wipers->isChecked(),
               QStringLiteral("sync flag and button differ"));

        QSlider* sliders[] = {tool_.sld_dds, tool_.sld_w1, tool_.sld_w2};
        QLabel* labels[] = {tool_.lbl_dds, tool_.lbl_w1, tool_.lbl_w2};
        const double held[] = {device.dds_power_pct, device.wiper_pct[0], device.wiper_pct[1]};
        const QString tags[] = {QStringLiteral("[DDS]"), QStringLiteral("[Wiper1]"),
                                QStringLiteral("[Wiper2]")};
        for (int k = 0; k < 3; ++k) {
            if (sliders[k]->value() == before.rf[k])
                continue;
            const double percent = sliders[k]->value() / 10.0;
            expect(labels[k]->text() == fixed(percent, 2) + QStringLiteral(" %"),
                   QStringLiteral("RF label %1 is stale").arg(k));
            const bool failed =
                !lines
                     .filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(tags[k])
                                                + QStringLiteral(" Update error: ")))
                     .isEmpty();
            expect(
                failed || held[k] == percent,
                QStringLiteral("RF control %1 at %2 %, the device at %3 %").arg(k).arg(percent).arg(held[k]));
        }

        const QStringList tone_lines =
            lines.filter(QRegularExpression(QStringLiteral("^\\[(Tone|Tuning)\\] ")));
        if (!tone_lines.isEmpty() && tone_lines.last().startsWith(QStringLiteral("[Tone] idx="))) {
            const int idx =
                tone_lines.last().section(QLatin1Char('='), 1, 1).section(QLatin1Char(' '), 0, 0).toInt();
            const LUTPoint& p = tool_.lut_points_global.at(static_cast<std::size_t>(idx));
            expect(device.tone && device.tone->freq.value == p.f_mhz && device.tone->ampl.value == p.ampl_pct
                       && device.tone->phase.value == p.phase_deg,
                   QStringLiteral("the device does not play point %1 after \"%2\"")
                       .arg(idx)
                       .arg(tone_lines.last()));
        }
        if (!tone_lines.isEmpty() && tone_lines.last() == QStringLiteral("[Tuning] Tone cleared."))
            expect(!device.tone, QStringLiteral("a tone still plays after \"Tone cleared.\""));
    }

    void check_boxes(Action action, const Before& before, const QStringList& lines)
    {
        const std::vector<PromptRecorder::Box> boxes(
            prompts_.boxes.begin() + static_cast<std::ptrdiff_t>(before.boxes), prompts_.boxes.end());
        const bool cancelled_save = action == Action::Save && prompts_.next_save_file_name.isEmpty();
        const bool boxed = action == Action::Generate || (action == Action::Save && !cancelled_save)
                           || action == Action::Store;
        if (boxes.size() != (boxed ? 1u : 0u)) {
            fail(QStringLiteral("%1 box(es) shown").arg(boxes.size()));
            return;
        }
        if (!boxed) {
            expect(!cancelled_save || lines.isEmpty(),
                   QStringLiteral("a cancelled save wrote to the console"));
            return;
        }
        const PromptRecorder::Box& box = boxes.front();
        if (box.kind == QLatin1String("critical")) {
            // The box's text is the failure's, and the console has it once under the action's tag.
            const QString tag =
                action == Action::Save ? QStringLiteral("[Save] Error: ") : QStringLiteral("[Store] Error: ");
            expect(lines.filter(tag).size() == 1 && lines.contains(tag + box.text),
                   QStringLiteral("\"%1\" box \"%2\" without its one console line").arg(box.title, box.text));
        }
        if (action == Action::Generate)
            expect(box.title == QLatin1String("LUT") && box.text == QLatin1String("Proceed to tuning tab."),
                   QStringLiteral("generation ended with \"%1\": %2").arg(box.title, box.text));
        else if (action == Action::Save)
            check_save(box, lines);
        else
            check_store(box, before);
    }

    void check_save(const PromptRecorder::Box& box, const QStringList& lines)
    {
        const QString fn = prompts_.next_save_file_name;
        if (box.title == QLatin1String("Save error"))
            return;
        if (box.title != QLatin1String("Saved") || box.text != QStringLiteral("Saved LUT:\n") + fn)
            return fail(QStringLiteral("save ended with \"%1\": %2").arg(box.title, box.text));
        ++figures_.saves_succeeded;
        saved_files_ << fn;
        expect_line(lines, QStringLiteral("[Save] Exporter returned: True"));
        try {
            const vexa::CompensationTable file = vexa::CompensationTable::Load(fn.toStdString());
            const QString diff =
                table_difference(file, expected_table(tool_.lut_points_global, tool_.amp_interp_style,
                                                      tool_.phase_interp_style));
            expect(diff.isEmpty(), QStringLiteral("the saved file is not the rendered table: %1").arg(diff));
        } catch (const std::exception& e) {
            fail(QStringLiteral("\"Saved\" %1, but it does not read back: %2")
                     .arg(fn, QString::fromUtf8(e.what())));
        }
    }

    void check_store(const PromptRecorder::Box& box, const Before& before)
    {
        const vexa::sim::DeviceState device = vexa::sim::State(0);
        const vexa::sim::StoredFile* held = stored_file(device, kDefaultName);
        if (box.title == QLatin1String("Store error")) {
            if (box.text.startsWith(QStringLiteral("Timed out waiting for")))
                ++figures_.store_timeouts;
            // A store that reports failure left the default table as it was.
            const vexa::sim::StoredFile* was = stored_file(before.device, kDefaultName);
            expect(device.default_file == before.device.default_file && bool(held) == bool(was)
                       && (!held || held->entries.size() == was->entries.size()),
                   QStringLiteral("a failed store changed the device's default table"));
            if (held && was)
                for (std::size_t i = 0; i < held->entries.size(); ++i)
                    if (held->entries[i].Amplitude().value != was->entries[i].Amplitude().value
                        || held->entries[i].Phase().value != was->entries[i].Phase().value)
                        return fail(
                            QStringLiteral("a failed store changed entry %1 of the default table").arg(i));
            return;
        }
        if (box.title != QLatin1String("Stored")
            || box.text != QLatin1String("Stored as DEFAULT (see console for details)."))
            return fail(QStringLiteral("store ended with \"%1\": %2").arg(box.title, box.text));
        ++figures_.stores_succeeded;
        if (device.default_file != kDefaultName || !held) {
            fail(QStringLiteral("\"Stored\", but the device has no default table %1")
                     .arg(QString::fromStdString(kDefaultName)));
            return;
        }
        const QString diff = device_table_difference(
            *held, expected_table(tool_.lut_points_global, tool_.amp_interp_style, tool_.phase_interp_style));
        expect(diff.isEmpty(), QStringLiteral("\"Stored\", but the default table differs: %1").arg(diff));
    }

    CompensationTool& tool_;
    PromptRecorder& prompts_;
    Dice dice_;
    QString save_dir_;
    ConsoleTap tap_;
    QStringList pending_;
    std::set<int> phase_edited_;
    int dropped_left_ = kDroppedEventStores;
    int index_ = 0;
    const char* kind_ = "";
    QString failure_;
    Figures figures_;
    QStringList saved_files_;
};

void write_figures(const QString& report)
{
    const QString dir = qEnvironmentVariable("AOC_ARTIFACT_DIR");
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return;
    QFile out(QDir(dir).filePath(QStringLiteral("soak-figures.txt")));
    if (out.open(QIODevice::WriteOnly | QIODevice::Text))
        out.write(report.toUtf8() + '\n');
}

} // namespace

class TestSoak : public QObject {
    Q_OBJECT

private slots:
    void operator_afternoon_on_a_flaky_synthesiser();
};

void TestSoak::operator_afternoon_on_a_flaky_synthesiser()
{
    const auto seed = static_cast<std::uint32_t>(env_int("AOC_SOAK_SEED", int(kDefaultSeed)));
    const int actions = env_int("AOC_SOAK_ACTIONS", kDefaultActions);
    QTemporaryDir save_dir;
    QVERIFY(save_dir.isValid());
    PromptRecorder prompts;
    std::unique_ptr<CompensationTool> tool = make_tool(connect_sim_system());
    tool->show();
    QVERIFY(QTest::qWaitForWindowExposed(tool.get()));
    tool->spin_timeout->setValue(kStoreTimeoutS);
    // The session moves faster than a hand: the tone plays at the next turn of
    // the event loop instead of after a pause, so every burst of edits still
    // ends in one tone, and thousands of tones meet the faults.
    tool->_tone_debounce->setInterval(0);
    tool->tabs->setCurrentIndex(1);

    std::optional<Session> session;
    session.emplace(*tool, prompts, seed, save_dir.path());
    {
        HangWatchdog watchdog(kHangLimit);
        vexa::sim::SetRandomFaults(kFaultProbability, seed, kFaultingCalls);
        session->run(actions, watchdog);
        session->figures().calls_drawn = vexa::sim::RandomFaultDraws();
        vexa::sim::ClearFaults();
    }
    const QString report = session->figures().report(seed, actions);
    qInfo().noquote() << report;
    write_figures(report);
    QVERIFY2(session->failure().isEmpty(),
             qPrintable(session->failure() + QStringLiteral(" (seed %1)").arg(seed)));

    // Whatever happened to later saves, a file once saved still reads back.
    for (const QString& fn : session->saved_files())
        QVERIFY2(QFile::exists(fn), qPrintable(fn));
    for (int k = 0; k < kSaveFilePool; ++k) {
        const QString fn = QDir(save_dir.path()).filePath(QStringLiteral("soak-%1.lut").arg(k));
        if (QFile::exists(fn))
            QVERIFY2(vexa::CompensationTable::Load(fn.toStdString()).Size() == std::size_t(TABLE_RENDER_SIZE),
                     qPrintable(fn));
    }
    const Figures& f = session->figures();
    QVERIFY(f.faults_thrown > 0 && f.faults_by_result > 0);
    QVERIFY(f.saves_succeeded > 0 && f.saves_succeeded < f.saves_attempted);
    QVERIFY(f.stores_succeeded > 0 && f.stores_succeeded < f.stores_attempted);
    QVERIFY(f.tones > 0);
}

QTEST_MAIN(TestSoak)
#include "test_soak.moc"
