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

} // namespace

CalibrationJob::CalibrationJob(QObject* parent)
    : QObject(parent)
{
}

CalibrationJob::~CalibrationJob()
{
    thread_.request_stop();
}

void CalibrationJob::start_run(vexa::VexaSystem system, cal::CalibrationSettings settings, LUTPoints points)
{
    start(std::move(system), std::move(settings),
          [points = std::move(points)](cal::Calibration& c, std::stop_token stop) {
              return c.run(points, stop);
          });
}

void CalibrationJob::start_refine(vexa::VexaSystem system, cal::CalibrationSettings settings,
                                  LUTPoints points, cal::CalibrationResult previous)
{
    start(std::move(system), std::move(settings),
          [points = std::move(points), previous = std::move(previous)](
              cal::Calibration& c, std::stop_token stop) { return c.refine(points, previous, stop); });
}

void CalibrationJob::cancel()
{
    thread_.request_stop();
}

void CalibrationJob::start(vexa::VexaSystem system, cal::CalibrationSettings settings, Work work)
{
    if (running_)
        return;
    if (thread_.joinable())
        thread_.join(); // the last run has posted its outcome and is ending
    running_ = true;
    thread_ = std::jthread([this, system = std::move(system), settings = std::move(settings),
                            work = std::move(work)](std::stop_token stop) {
        QueuedObserver observer(this);
        std::function<void()> outcome;
        try {
            cal::Calibration calibration(system, settings, observer);
            outcome = [this, result = work(calibration, stop)] {
                running_ = false;
                emit finished(result);
            };
        } catch (const cal::CalibrationCancelled& e) {
            outcome = [this, text = QString::fromUtf8(e.what())] {
                running_ = false;
                emit failed(text, true);
            };
        } catch (const std::exception& e) {
            outcome = [this, text = QString::fromUtf8(e.what())] {
                running_ = false;
                emit failed(text, false);
            };
        }
        QMetaObject::invokeMethod(this, std::move(outcome), Qt::QueuedConnection);
    });
}
