// The tool's state folder in the tests.
#include "support/state_folder.h"

#include "session/autosave.h"

#include <QDir>
#include <QTest>

#include <csignal>
#include <memory>

void use_own_state_folder()
{
    static std::unique_ptr<QTemporaryDir> own;
    if (own)
        return;
    const QString base = qEnvironmentVariable("XDG_STATE_HOME", QDir::tempPath());
    QDir().mkpath(base);
    own = std::make_unique<QTemporaryDir>(base + QStringLiteral("/run-XXXXXX"));
    QVERIFY2(own->isValid(), qPrintable(own->errorString()));
    qputenv("XDG_STATE_HOME", own->path().toUtf8());
    // The user's settings (the remembered meter address...) likewise: test processes that run at
    // once must not read each other's.
    qputenv("XDG_CONFIG_HOME", (own->path() + QStringLiteral("/config")).toUtf8());
}

StateFolder::StateFolder()
{
    // Must come before the variable is read, so that before_ holds this process's own folder and
    // the destructor never restores the operator's.
    use_own_state_folder();
    before_ = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", dir_.path().toUtf8());
}

StateFolder::~StateFolder()
{
    qputenv("XDG_STATE_HOME", before_);
}

QString StateFolder::folder() const
{
    return session::state_folder();
}

QStringList StateFolder::autosaves() const
{
    return QDir(folder()).entryList({QStringLiteral("autosave-*.aocsession")}, QDir::Files, QDir::Time);
}

FullDisk::FullDisk(rlim_t bytes)
{
    // Past the limit a write fails with EFBIG, once this signal no longer ends the process.
    signal_before_ = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &before_) == 0);
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    const rlimit full{bytes, before_.rlim_max};
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &full) == 0);
}

FullDisk::~FullDisk()
{
    ::setrlimit(RLIMIT_FSIZE, &before_);
    // Comes after the limit is lifted: with the old signal action back too early, a write past the
    // limit could end the process.
    std::signal(SIGXFSZ, signal_before_);
}
