/*
 * Runs the measuring engine as a job and turns its reports into signals. The three start functions
 * differ only in the engine call they wrap; start() stores the device lease, and the job's
 * function runs that call, turns an exception into an Outcome and then clears the tone and sets
 * the amplifier. Progress reports carry the fraction and the amplifier's state together, and
 * shown_amplifier_ keeps an unchanged state from being signalled again. end() gives the lease back
 * and then emits one of finished, checked or failed.
 */
#include "calpanel/calibration_job.h"

#include "common/error_text.h"

namespace {

// Passes the engine's reports on through the job.
class JobObserver : public cal::CalibrationObserver {
public:
    explicit JobObserver(jobs::Worker<CalibrationJob::Progress>& job)
        : job_(job)
    {
    }
    void log(const QString& text) override { job_.line(text); }
    void progress(double fraction, std::optional<double> seconds_left) override
    {
        // last_ is sent whole, so a report on the fraction repeats the amplifier's last state and
        // a report on the amplifier repeats the fraction.
        last_.fraction = fraction;
        last_.seconds_left = seconds_left.value_or(-1.0);
        job_.progress(last_);
    }
    void device_state_changed(bool amplifier_on) override
    {
        last_.amplifier_on = amplifier_on;
        job_.progress(last_);
    }

private:
    jobs::Worker<CalibrationJob::Progress>& job_;
    CalibrationJob::Progress last_;
};

// However the run ended (a result, a failure, a cancel, the window going), the device is left as
// the run found it: no tone, and the amplifier the engine switched on back as the operator had it.
// Each step is tried on its own: an amplifier found off goes off even when the tone would not clear.
// Returns the amplifier's state when it was set.
std::optional<bool> leave_device_as_found(DeviceLease& lease, bool amplifier_on, JobObserver& observer)
{
    if (!lease.system().IsSystem())
        return std::nullopt;
    // Says whether the call went through; a failure becomes a line in the log, so it cannot
    // replace the run's own outcome.
    const auto step = [&](const std::function<void()>& call) {
        try {
            lease.call(call);
            return true;
        } catch (const std::exception& e) {
            observer.log(QStringLiteral("[Cal] The device could not be left as the run found it: %1")
                             .arg(error_text(e)));
            return false;
        }
    };
    step([&] { vexa::SignalPath(lease.system()).ClearTone(); });
    if (step([&] { vexa::SystemFunc(lease.system()).EnableAmplifier(amplifier_on); }))
        return amplifier_on;
    return std::nullopt;
}

} // namespace

CalibrationJob::CalibrationJob(QObject* parent)
    : QObject(parent)
{
}

CalibrationJob::~CalibrationJob() = default;

void CalibrationJob::start_run(DeviceLease lease, bool amplifier_on, cal::CalibrationSettings settings,
                               LUTPoints points)
{
    start(std::move(lease), amplifier_on, std::move(settings),
          [points = std::move(points)](const vexa::VexaSystem& system, const cal::CalibrationSettings& s,
                                       cal::CalibrationObserver& observer, std::stop_token stop) -> Result {
              return cal::Calibration(system, s, observer).run(points, stop);
          });
}

void CalibrationJob::start_refine(DeviceLease lease, bool amplifier_on, cal::CalibrationSettings settings,
                                  LUTPoints points, cal::CalibrationResult previous)
{
    start(std::move(lease), amplifier_on, std::move(settings),
          [points = std::move(points), previous = std::move(previous)](
              const vexa::VexaSystem& system, const cal::CalibrationSettings& s,
              cal::CalibrationObserver& observer, std::stop_token stop) -> Result {
              return cal::Calibration(system, s, observer).refine(points, previous, stop);
          });
}

void CalibrationJob::start_check(DeviceLease lease, bool amplifier_on, cal::CalibrationSettings settings,
                                 LUTPoints points)
{
    start(std::move(lease), amplifier_on, std::move(settings),
          [points = std::move(points)](const vexa::VexaSystem& system, const cal::CalibrationSettings& s,
                                       cal::CalibrationObserver& observer, std::stop_token stop) -> Result {
              return cal::check_flatness(system, s, points, observer, stop);
          });
}

void CalibrationJob::cancel()
{
    // A request only: running() stays true until end() has handled the outcome.
    if (job_)
        job_->cancel();
}

void CalibrationJob::start(DeviceLease lease, bool amplifier_on, cal::CalibrationSettings settings, Work work)
{
    // A second start is ignored, and the lease passed in is released on return.
    if (running_)
        return;
    job_.reset(); // the last run has signalled its outcome and is ending
    running_ = true;
    shown_amplifier_.reset();
    settings.amplifier_found_on = amplifier_on;
    lease_.emplace(std::move(lease));
    // The job's function works through this pointer into lease_. Its last use is in
    // leave_device_as_found, before the outcome is returned, and end() resets the lease only after
    // that.
    DeviceLease* held = &*lease_;
    job_ = std::make_unique<Job>([held, amplifier_on, settings = std::move(settings),
                                  work = std::move(work)](jobs::Worker<Progress>& job) {
        JobObserver observer(job);
        Outcome outcome;
        try {
            // Caught ahead of the general handler, which would report a cancel as a failure.
            outcome.result = work(held->system(), settings, observer, job.stop_token());
        } catch (const cal::CalibrationCancelled& e) {
            outcome.error = error_text(e);
            outcome.cancelled = true;
        } catch (const std::exception& e) {
            outcome.error = error_text(e);
        }
        // Placed after the handlers, so that a result, a failure and a cancel all pass through it.
        outcome.amplifier_on = leave_device_as_found(*held, amplifier_on, observer);
        return outcome;
    });
    connect(job_.get(), &jobs::JobSignals::line, this, &CalibrationJob::line);
    connect(job_.get(), &jobs::JobSignals::progressed, this, [this] {
        const Progress p = *job_->progress();
        // Reports repeat the state, so only a change is signalled: on, on, off gives two signals.
        if (p.amplifier_on && p.amplifier_on != shown_amplifier_) {
            shown_amplifier_ = p.amplifier_on;
            emit device_state_changed(*p.amplifier_on);
        }
        emit progress(p.fraction, p.seconds_left);
    });
    connect(job_.get(), &jobs::JobSignals::ended, this, &CalibrationJob::end);
}

// The lease is given back with the outcome, on this thread, before anyone hears of it.
void CalibrationJob::end()
{
    // A copy, because a slot that starts another run destroys job_ and the outcome it holds.
    const Outcome outcome = *job_->outcome();
    // Signals the final state unless it was the last one shown; a run that never switched the
    // amplifier has shown none, so its state is signalled here once.
    if (outcome.amplifier_on && outcome.amplifier_on != shown_amplifier_)
        emit device_state_changed(*outcome.amplifier_on);
    // Cleared before the signals below, so that their slots find running() false and the device
    // free.
    running_ = false;
    lease_.reset();
    if (const auto* run = outcome.result ? std::get_if<cal::CalibrationResult>(&*outcome.result) : nullptr)
        emit finished(*run);
    else if (outcome.result)
        emit checked(std::get<cal::FlatnessCheck>(*outcome.result));
    else
        emit failed(outcome.error, outcome.cancelled);
}
