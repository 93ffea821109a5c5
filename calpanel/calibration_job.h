// A calibration run, refinement or flatness check as a job (jobs/signalled_job.h). Its lines,
// progress and outcome arrive as signals on the thread that owns the job (the
// GUI thread).
#pragma once

#include "calibration/calibration.h"
#include "calibration/flatness_check.h"
#include "jobs/signalled_job.h"
#include "synth/device_owner.h"

#include <QObject>

#include <memory>
#include <optional>
#include <variant>

class CalibrationJob : public QObject {
    Q_OBJECT

public:
    explicit CalibrationJob(QObject* parent = nullptr);
    // Cancels a run still going and waits for it (at most one settle time or
    // meter time-out).
    ~CalibrationJob() override;

    bool running() const { return running_; }
    // A run holds `lease` until its outcome is signalled (or the job ends), and leaves the device
    // as it found it: the tone cleared, the amplifier on or off as `amplifier_on` says.
    void start_run(DeviceLease lease, bool amplifier_on, cal::CalibrationSettings settings, LUTPoints points);
    void start_refine(DeviceLease lease, bool amplifier_on, cal::CalibrationSettings settings,
                      LUTPoints points, cal::CalibrationResult previous);
    // One reading per point at its own amplitude (cal::check_flatness); changes no point.
    void start_check(DeviceLease lease, bool amplifier_on, cal::CalibrationSettings settings,
                     LUTPoints points);
    void cancel();

    // The engine's progress report, with the device's state as the run last set it: the window
    // shows the amplifier as it is while the run goes, not as it was before.
    struct Progress {
        double fraction = 0.0;
        double seconds_left = -1.0;       // < 0: not known yet
        std::optional<bool> amplifier_on; // none until the run switches it
    };
    // What a run or a check found.
    using Result = std::variant<cal::CalibrationResult, cal::FlatnessCheck>;
    // How a run ended, and the amplifier as it left it.
    struct Outcome {
        std::optional<Result> result; // none: failed or cancelled
        QString error;
        bool cancelled = false;
        std::optional<bool> amplifier_on; // none when it could not be set
    };

signals:
    void line(const QString& text);
    // seconds_left < 0: not known yet.
    void progress(double fraction, double seconds_left);
    // The amplifier is on or off now: switched by the run, or as the run left it.
    void device_state_changed(bool amplifier_on);
    void finished(const cal::CalibrationResult& result);
    void checked(const cal::FlatnessCheck& check);
    void failed(const QString& error, bool cancelled);

private:
    using Work = std::function<Result(const vexa::VexaSystem&, const cal::CalibrationSettings&,
                                      cal::CalibrationObserver&, std::stop_token)>;
    using Job = jobs::SignalledJob<Progress, Outcome>;
    void start(DeviceLease lease, bool amplifier_on, cal::CalibrationSettings settings, Work work);
    void end();

    bool running_ = false;
    std::optional<bool> shown_amplifier_; // the last state signalled during this run
    std::optional<DeviceLease> lease_;    // set from start() until the outcome is signalled
    std::unique_ptr<Job> job_;            // after lease_: its thread ends before the lease goes
};
