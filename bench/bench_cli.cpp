// Start-up of the command-line program as a lab's scripts pay it, once per call: `aoc --version`,
// and `aoc render` of a 16-point session to a LUT file. Each call is a process of its own, timed
// from its start to its end; what the program loads at start-up is most of it.
#include "session/session_file.h"
#include "support/session_checks.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

// The environment of this process, without the simulated bench's power meter (no call here needs
// it, and none may take its port).
std::vector<std::string> child_environment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VEXALIB_SIM_BENCH=", 18) != 0)
            env.emplace_back(*e);
    env.emplace_back("VEXALIB_SIM_BENCH=meter=off");
    return env;
}

// Runs aoc with `args` to its end, its output thrown away; true when it exits with 0.
bool run_aoc(std::vector<std::string> args)
{
    static std::vector<std::string> env = child_environment();
    args.insert(args.begin(), AOC_BENCH_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void time_calls(benchmark::State& state, const std::vector<std::string>& args)
{
    for (auto _ : state) {
        if (!run_aoc(args)) {
            state.SkipWithError("aoc failed");
            break;
        }
    }
}

void BM_AocVersion(benchmark::State& state)
{
    time_calls(state, {"--version"});
}
BENCHMARK(BM_AocVersion)->Unit(benchmark::kMillisecond);

void BM_AocRender(benchmark::State& state)
{
    const QTemporaryDir dir;
    QRandomGenerator rng(16);
    const QString session_path = dir.filePath(QStringLiteral("s.aocsession"));
    session::write_session(session_path, random_session(rng, 16));
    time_calls(state, {"render", QFile::encodeName(session_path).toStdString(), "-o",
                       QFile::encodeName(dir.filePath(QStringLiteral("t.lut"))).toStdString()});
}
BENCHMARK(BM_AocRender)->Unit(benchmark::kMillisecond);

} // namespace
