// Shared fixtures of the tool's tests.
#include "support/test_support.h"

#include "app/compensation_tool.h"
#include "app/entry.h"
#include "app/session_controller.h"
#include "storeui/window_store.h"
#include "support/state_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

// The previous prompts are copied before the handlers replace them. The handlers capture this, so
// the recorder has to outlive their use; its destructor puts the copy back. Recorders that overlap
// must therefore end in the reverse order of their making, as locals do.
PromptRecorder::PromptRecorder()
    : saved_(prompts())
{
    Prompts& p = prompts();
    p.information = [this](QWidget*, const QString& title, const QString& text) {
        boxes.push_back({QStringLiteral("information"), title, text});
    };
    p.critical = [this](QWidget*, const QString& title, const QString& text) {
        boxes.push_back({QStringLiteral("critical"), title, text});
    };
    p.save_file_name = [this](QWidget*, const QString& caption, const QString&, const QString&) {
        save_dialog_captions << caption;
        return next_save_file_name;
    };
    p.open_file_name = [this](QWidget*, const QString& caption, const QString&, const QString&) {
        open_dialog_captions << caption;
        return next_open_file_name;
    };
    p.question = [this](QWidget*, const QString& title, const QString&) {
        questions << title;
        return next_answer;
    };
    p.open_url = [this](const QUrl& url) { opened_urls.push_back(url); };
}

PromptRecorder::~PromptRecorder()
{
    prompts() = saved_;
}

vexa::sim::Fault throwing(const std::string& text, int times, std::optional<int> only_event)
{
    vexa::sim::Fault f;
    f.kind = vexa::sim::Fault::Kind::Throw;
    f.text = text;
    f.times = times;
    f.arg = only_event;
    return f;
}

vexa::sim::Fault returning(vexa::sim::Fault::Kind kind, int value)
{
    vexa::sim::Fault f;
    f.kind = kind;
    f.value = value;
    return f;
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // On failure this macro marks the test as failed and returns from this helper alone; the
    // caller's next statement still runs.
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    // An empty file and an unreadable one give the same result, so a test that must tell them
    // apart has to check that the file exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList console_messages(const QPlainTextEdit* console)
{
    QStringList out;
    const QStringList lines = console->toPlainText().split(QLatin1Char('\n'));
    // A stamp is recognised by its shape: colons at 2 and 5 and two spaces at 8. "12:34:56
    // Ready." becomes "Ready.", while a line shorter than ten characters passes unchanged.
    for (const QString& line : lines) {
        // "HH:MM:SS  message"; continuation lines of a multi-line message carry no stamp.
        if (line.size() >= 10 && line.at(2) == QLatin1Char(':') && line.at(5) == QLatin1Char(':')
            && line.mid(8, 2) == QStringLiteral("  "))
            out << line.mid(10);
        else
            out << line;
    }
    return out;
}

QStringList with_times_masked(QStringList lines)
{
    // Needs exactly three decimals and " s" at the end of the line. "Total time: 12.345 s" becomes
    // "Total time: #.### s": the number of digits before the point is masked as well.
    static const QRegularExpression time(QStringLiteral("^(.* time: )\\d+\\.\\d{3}( s)$"));
    for (QString& l : lines)
        l.replace(time, QStringLiteral("\\1#.###\\2"));
    return lines;
}

void reset_sim_bench(const std::vector<vexa::sim::SystemSpec>& bench)
{
    // A new folder each time: every test starts with empty device file systems.
    static std::vector<std::unique_ptr<QTemporaryDir>> state_dirs;
    // QTemporaryDir deletes its folder when destroyed. The static list keeps the folders until the
    // process ends, so none disappears while the simulator may still hold its path.
    state_dirs.push_back(std::make_unique<QTemporaryDir>());
    // Set before ResetBench(), so that the fresh bench comes up on the new folder and not on the
    // files of the previous one.
    vexa::sim::SetStateDir(state_dirs.back()->path().toStdString());
    vexa::sim::ClearFaults();
    vexa::sim::ResetBench(bench);
    vexa::sim::SetLinkTiming({std::chrono::microseconds(0), 1e12});
}

vexa::VexaSystem connect_sim_system(const std::vector<vexa::sim::SystemSpec>& bench)
{
    reset_sim_bench(bench);
    vexa::VexaSystem system = vexa::ConnectionList().Scan().at(0);
    system.Connect();
    return system;
}

std::unique_ptr<CompensationTool> make_tool(vexa::VexaSystem handle)
{
    // Must come before the window is built, so that whatever it reads of the state folder or the
    // user settings is the test's own.
    use_own_state_folder();
    auto tool = std::make_unique<CompensationTool>(std::move(handle));
    size_main_window(*tool);
    return tool;
}

void put_points(CompensationTool& tool, const LUTPoints& points)
{
    tool.session->doc().replace_points(points, QStringLiteral("Generate %1 points").arg(points.size()));
    tool.session->doc().undo_stack()->clear();
}

namespace QTest {
template <> char* toString(const std::vector<vexa::sim::RecordedCall>& calls)
{
    QStringList out;
    for (const vexa::sim::RecordedCall& c : calls) {
        QStringList args;
        for (double a : c.args)
            args << QString::number(a);
        out << QStringLiteral("%1(%2)").arg(QString::fromStdString(c.name), args.join(QStringLiteral(", ")));
    }
    // Qt Test frees this string with delete[], which is what qstrdup() allocates for; a pointer
    // into a QByteArray would dangle.
    return qstrdup(qPrintable(out.join(QStringLiteral("; "))));
}
} // namespace QTest

bool store_and_wait(CompensationTool& tool, const std::function<void()>& ask, int timeout_ms)
{
    auto* store = tool.findChild<WindowStore*>();
    // The spy is in place before the store is asked for, because the store may finish within ask()
    // itself. That case shows as a non-empty spy, a store that did not start as one that is not
    // running; either returns true without waiting, where wait() would sit out the time-out for a
    // signal that is not coming.
    QSignalSpy ended(store, &WindowStore::finished);
    if (ask)
        ask();
    else
        tool.on_store_default();
    if (!ended.isEmpty() || !store->running())
        return true;
    return ended.wait(timeout_ms);
}
