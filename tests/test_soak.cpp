// A long operator session against a flaky synthesiser. Tens of thousands of
// seeded random actions (selections, cell texts good and bad, slider and wheel
// moves, style changes, generations, sync / amplifier / stop-tone clicks,
// saves and stores) run while the simulated bench fails a tenth of the
// library calls and delays, duplicates or drops download events. After every
// action the session checks what the tool promises (soak/invariants.h); the
// operator's moves are in soak/actions.h.
// A hang aborts the process with the action it hung in. Leaks are LeakSanitizer's
// (the address-sanitizer build runs this test too). The run's figures are
// printed and written to soak-figures.txt in AOC_ARTIFACT_DIR.
//
// AOC_SOAK_SEED and AOC_SOAK_ACTIONS replay or lengthen a session.
#include "app/compensation_tool.h"
#include "soak/actions.h"
#include "soak/console_tap.h"
#include "soak/hang_watchdog.h"
#include "soak/invariants.h"
#include "support/test_support.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>

using vexa::sim::Call;

namespace {

constexpr std::uint32_t kDefaultSeed = 20240917;
constexpr int kDefaultActions = 20000;
constexpr double kFaultProbability = 0.10;
constexpr auto kHangLimit = std::chrono::seconds(90);

// Every library call the session reaches fails at random, except subscribing:
// a lost subscription to a success event costs a whole time-out, so the
// session fails subscriptions itself, to failure events only (the store action).
const std::vector<Call> kFaultingCalls{
    Call::UpdateDDSPowerLevel, Call::UpdateRFAmplitude, Call::ClearTone,      Call::SetCalibrationTone,
    Call::PhaseResync,         Call::EnableAmplifier,   Call::Unsubscribe,    Call::DownloadConstruct,
    Call::StartDownload,       Call::StartVerify,       Call::GetVerifyError, Call::Store,
    Call::ExportGlobalLUT,
};

int env_int(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

class Session {
public:
    Session(CompensationTool& tool, PromptRecorder& prompts, std::uint32_t seed, const QString& save_dir)
        : operator_{tool, prompts, Dice(seed), save_dir, figures_, verdict_}
        , invariants_(tool, prompts, figures_, verdict_)
        , tap_(tool.console)
    {
    }

    // Runs until `count` actions are done or a promise is broken.
    void run(int count, HangWatchdog& watchdog)
    {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < count && verdict_.failure().isEmpty(); ++i) {
            // The afternoon begins with a starting LUT, as the operator's does.
            const Action& action = i == 0 ? generation() : pick_action(operator_.dice);
            watchdog.progress(i, action.name);
            verdict_.begin(i, action.name);
            ++figures_.actions[QString::fromLatin1(action.name)];
            const qint64 start = clock.nsecsElapsed();
            one_action(action);
            figures_.action_seconds[QString::fromLatin1(action.name)] += (clock.nsecsElapsed() - start) / 1e9;
        }
        figures_.seconds = clock.elapsed() / 1000.0;
        figures_.console_lines = tap_.total();
    }

    const QString& failure() const { return verdict_.failure(); }
    Figures& figures() { return figures_; }
    const QStringList& saved_files() const { return invariants_.saved_files(); }

private:
    void one_action(const Action& action)
    {
        const Before before = invariants_.snapshot();
        const Effect effect = action.perform(operator_, before);
        // The tone timer, the queued replot and deferred deletions (closed cell
        // editors) run here, as between two of the operator's moves.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        invariants_.check(before, effect, tap_.take(), vexa::sim::TakeRandomFaults());
    }

    Figures figures_;
    Verdict verdict_;
    Operator operator_;
    Invariants invariants_;
    ConsoleTap tap_;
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
