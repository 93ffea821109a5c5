// A calibration run or refinement on a worker thread. Its lines, progress and
// outcome arrive as signals on the thread that owns the job (the GUI thread).
#pragma once

#include "calibration/calibration.h"

#include <QObject>

#include <thread>

class CalibrationJob : public QObject {
    Q_OBJECT

public:
    explicit CalibrationJob(QObject* parent = nullptr);
    // Cancels a run still going and waits for it (at most one settle time or
    // meter time-out).
    ~CalibrationJob() override;

    bool running() const { return running_; }
    void start_run(vexa::VexaSystem system, cal::CalibrationSettings settings, LUTPoints points);
    void start_refine(vexa::VexaSystem system, cal::CalibrationSettings settings, LUTPoints points,
                      cal::CalibrationResult previous);
    void cancel();

signals:
    void line(const QString& text);
    // seconds_left < 0: not known yet.
    void progress(double fraction, double seconds_left);
    void device_state_changed(bool amplifier_on);
    void finished(const cal::CalibrationResult& result);
    void failed(const QString& error, bool cancelled);

private:
    using Work = std::function<cal::CalibrationResult(cal::Calibration&, std::stop_token)>;
    void start(vexa::VexaSystem system, cal::CalibrationSettings settings, Work work);

    bool running_ = false;
    std::jthread thread_;
};
