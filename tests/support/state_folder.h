// The tool's state folder in the tests: a fresh one per test, and a disk that takes no more bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>

// Gives this test process, on its first call, an empty state folder of its own: a temporary
// folder inside XDG_STATE_HOME (which CTest names for each test) or, without it, inside the
// system's temporary folder, never the operator's. Windows that an earlier run, or an earlier test
// of this run, left with unsaved edits leave autosaves there, which every later window would offer
// and read. Its user settings (XDG_CONFIG_HOME) are kept in a folder of its own there too.
// make_tool() and StateFolder call it.
void use_own_state_folder();

// A fresh state folder (XDG_STATE_HOME) for the windows and autosaves a test makes; the one
// before it again afterwards.
class StateFolder {
public:
    StateFolder();
    ~StateFolder();
    StateFolder(const StateFolder&) = delete;
    StateFolder& operator=(const StateFolder&) = delete;

    // session::state_folder() while this object lives.
    QString folder() const;
    // The autosave files in it ("autosave-….aocsession"), newest first.
    QStringList autosaves() const;

private:
    QTemporaryDir dir_;
    QByteArray before_;
};

// A full disk for this process while the object lives: files can be made, but no more than `bytes`
// bytes written to any of them ("File too large"). Tests run as root, whom a read-only folder
// does not stop; a file size limit stops everyone.
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes = 0);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit before_{};
    void (*signal_before_)(int) = nullptr;
};
