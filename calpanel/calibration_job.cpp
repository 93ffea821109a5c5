#include "calpanel/calibration_job.h"

namespace {

// Passes the engine's reports to the job's thread.
class QueuedObserver : public cal::CalibrationObserver {
public:
    explicit QueuedObserver(CalibrationJob* job)
        : job_(job)
    {
    }
    void log(const QString& text) override
    {
        QMetaObject::invokeMethod(
            job_, [job = job_, text] { emit job->line(text); }, Qt::QueuedConnection);
    }
    void progress(double fraction, std::optional<double> seconds_left) override
    {
        const double left = seconds_left.value_or(-1.0);
        QMetaObject::invokeMethod(
            job_, [job = job_, fraction, left] { emit job->progress(fraction, left); }, Qt::QueuedConnection);
    }
    void device_state_changed(bool amplifier_on) override
    {
        QMetaObject::invokeMethod(
            job_, [job = job_, amplifier_on] { emit job->device_state_changed(amplifier_on); },
            Qt::QueuedConnection);
    }

private:
    CalibrationJob* job_;
};

// However the run ended (a result, a failure, a cancel, the window going), the device is left as
// the run found it: no tone, and the amplifier the engine switched on back as the operator had it.
// Each step is tried on its own: an amplifier found off goes off even when the tone would not clear.
void leave_device_as_found(DeviceLease& lease, bool amplifier_on, QueuedObserver& observer)
{
    if (!lease.system().IsSystem())
        return;
    const auto step = [&](const std::function<void()>& call) {
        try {
            lease.call(call);
            return true;
        } catch (const std::exception& e) {
            observer.log(QStringLiteral("[Cal] The device could not be left as the run found it: %1")
                             .arg(QString::fromUtf8(e.what())));
            return false;
        }
    };
    step([&] { vexa::SignalPath(lease.system()).ClearTone(); });
    if (step([&] { vexa::SystemFunc(lease.system()).EnableAmplifier(amplifier_on); }))
        observer.device_state_changed(amplifier_on);
}

} // namespace

CalibrationJob::CalibrationJob(QObject* parent)
    : QObject(parent)
{
}

CalibrationJob::~CalibrationJob()
{
    thread_.request_stop();
}

void CalibrationJob::start_run(DeviceLease lease, bool amplifier_on, cal::CalibrationSettings settings,
                               LUTPoints points)
{
    start(std::move(lease), amplifier_on, std::move(settings),
          [points = std::move(points)](cal::Calibration& c, std::stop_token stop) {
              return c.run(points, stop);
          });
}

void CalibrationJob::start_refine(DeviceLease lease, bool amplifier_on, cal::CalibrationSettings settings,
                                  LUTPoints points, cal::CalibrationResult previous)
{
    start(std::move(lease), amplifier_on, std::move(settings),
          [points = std::move(points), previous = std::move(previous)](
              cal::Calibration& c, std::stop_token stop) { return c.refine(points, previous, stop); });
}

void CalibrationJob::cancel()
{
    thread_.request_stop();
}

void CalibrationJob::start(DeviceLease lease, bool amplifier_on, cal::CalibrationSettings settings, Work work)
{
    if (running_)
        return;
    if (thread_.joinable())
        thread_.join(); // the last run has posted its outcome and is ending
    running_ = true;
    settings.amplifier_found_on = amplifier_on;
    lease_.emplace(std::move(lease));
    // The lease is given back with the outcome, on this thread, before anyone hears of it.
    const auto ended = [this] {
        running_ = false;
        lease_.reset();
    };
    thread_ = std::jthread([this, ended, amplifier_on, system = lease_->system(),
                            settings = std::move(settings), work = std::move(work)](std::stop_token stop) {
        QueuedObserver observer(this);
        std::function<void()> outcome;
        try {
            cal::Calibration calibration(system, settings, observer);
            outcome = [ended, this, result = work(calibration, stop)] {
                ended();
                emit finished(result);
            };
        } catch (const cal::CalibrationCancelled& e) {
            outcome = [ended, this, text = QString::fromUtf8(e.what())] {
                ended();
                emit failed(text, true);
            };
        } catch (const std::exception& e) {
            outcome = [ended, this, text = QString::fromUtf8(e.what())] {
                ended();
                emit failed(text, false);
            };
        }
        leave_device_as_found(*lease_, amplifier_on, observer);
        QMetaObject::invokeMethod(this, std::move(outcome), Qt::QueuedConnection);
    });
}
