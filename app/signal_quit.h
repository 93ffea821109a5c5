// The termination signals (SIGINT, SIGTERM, SIGHUP: Ctrl+C in the terminal that started the tool,
// `kill`, the end of a login session) end the event loop as a quit would, so that the program's
// own shutdown runs: a calibration run or store still going is cancelled and waited for, the
// autosave is written, the tone is cleared and the link closed. Left to their default action they
// would end the process on the spot, with the synthesiser still playing its last tone.
#pragma once

#include <QObject>

class QSocketNotifier;

class SignalQuit : public QObject {
public:
    // Catches the signals from here on (one object at a time); its destructor gives them back
    // their default action.
    SignalQuit();
    ~SignalQuit() override;

    SignalQuit(const SignalQuit&) = delete;
    SignalQuit& operator=(const SignalQuit&) = delete;

    // The signal that ended the event loop, or 0.
    int caught() const { return caught_; }

private:
    void take();

    QSocketNotifier* notifier_ = nullptr;
    int caught_ = 0;
};
