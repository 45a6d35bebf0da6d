// Cost of starting one child process through the programs' command runner
// against a bare posix_spawn + waitpid loop of the same command, measured
// side by side in one run (rounds alternate between the two).
//
//   bench_process_start [STARTS_PER_ROUND] [ROUNDS] [PROGRAM [ARGS...]]
//
// Defaults: 200 starts per round, 10 rounds, the command `true`. Both loops
// send the child's standard output to the same scratch file and its error
// output to /dev/null. The figures are the parent's own CPU time (what the
// service pays per command) and the wall time, per start.
#include "UtilCommand.h"

#include <QDir>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// The command runner and the directory checks can log (logging stays off).
extern const char c_szLogPrefix[];
const char c_szLogPrefix[] = "log_bench";

namespace {

using Clock = std::chrono::steady_clock;

// This process's own CPU time (all threads, children not included), µs.
double own_cpu_us()
{
    rusage stUsage = {};
    getrusage(RUSAGE_SELF, &stUsage);
    return (stUsage.ru_utime.tv_sec + stUsage.ru_stime.tv_sec) * 1e6 + stUsage.ru_utime.tv_usec
           + stUsage.ru_stime.tv_usec;
}

struct stTotals
{
    double dCpuUs = 0;
    double dWallUs = 0;
    long lStarts = 0;
    long lFailed = 0;
};

// The bare loop: posix_spawnp with the two redirections, then waitpid.
void bare_round(const std::vector<char*>& vecArgv, const char* szOut, int iStarts, stTotals& stSum)
{
    const double dCpu0 = own_cpu_us();
    const Clock::time_point tp0 = Clock::now();
    for (int i = 0; i < iStarts; ++i) {
        posix_spawn_file_actions_t stActions;
        posix_spawn_file_actions_init(&stActions);
        posix_spawn_file_actions_addopen(&stActions, STDOUT_FILENO, szOut, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        posix_spawn_file_actions_addopen(&stActions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawnp(&pid, vecArgv[0], &stActions, nullptr, vecArgv.data(), environ) == 0) {
            int iStatus = 0;
            waitpid(pid, &iStatus, 0);
        } else {
            ++stSum.lFailed;
        }
        posix_spawn_file_actions_destroy(&stActions);
    }
    stSum.dWallUs += std::chrono::duration<double, std::micro>(Clock::now() - tp0).count();
    stSum.dCpuUs += own_cpu_us() - dCpu0;
    stSum.lStarts += iStarts;
}

// The same command through RunCommand, with the service's worker time limit.
void runner_round(const QString& strProgram, const QStringList& listArgs, const QString& strOut, int iStarts,
                  stTotals& stSum)
{
    const double dCpu0 = own_cpu_us();
    const Clock::time_point tp0 = Clock::now();
    for (int i = 0; i < iStarts; ++i) {
        if (RunCommand(strProgram, listArgs, strOut, enCommandErrDiscard, 30000) != enCommandFinished)
            ++stSum.lFailed;
    }
    stSum.dWallUs += std::chrono::duration<double, std::micro>(Clock::now() - tp0).count();
    stSum.dCpuUs += own_cpu_us() - dCpu0;
    stSum.lStarts += iStarts;
}

} // namespace

int main(int argc, char* argv[])
{
    const int iStarts = argc > 1 ? std::atoi(argv[1]) : 200;
    const int iRounds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (iStarts <= 0 || iRounds <= 0) {
        std::fprintf(stderr, "usage: bench_process_start [STARTS_PER_ROUND] [ROUNDS] [PROGRAM [ARGS...]]\n");
        return 2;
    }
    std::vector<char*> vecArgv;
    QStringList listArgs;
    if (argc > 3) {
        for (int i = 3; i < argc; ++i)
            vecArgv.push_back(argv[i]);
    } else {
        static char szTrue[] = "true";
        vecArgv.push_back(szTrue);
    }
    for (size_t i = 1; i < vecArgv.size(); ++i)
        listArgs.append(QString::fromLocal8Bit(vecArgv[i]));
    const QString strProgram = QString::fromLocal8Bit(vecArgv[0]);
    vecArgv.push_back(nullptr);

    const QByteArray baOut = QDir::tempPath().toLocal8Bit() + "/bench_process_start." + QByteArray::number(getpid());
    const QString strOut = QString::fromLocal8Bit(baOut);

    // One warm-up round each, not counted.
    stTotals stBare;
    stTotals stRunner;
    bare_round(vecArgv, baOut.constData(), 20, stBare);
    runner_round(strProgram, listArgs, strOut, 20, stRunner);
    stBare = stTotals();
    stRunner = stTotals();
    for (int iRound = 0; iRound < iRounds; ++iRound) {
        runner_round(strProgram, listArgs, strOut, iStarts, stRunner);
        bare_round(vecArgv, baOut.constData(), iStarts, stBare);
    }
    unlink(baOut.constData());

    const auto per = [](double dTotal, const stTotals& stSum) { return dTotal / static_cast<double>(stSum.lStarts); };
    std::printf("command: %s%s, %d rounds of %d starts each way, alternating\n", vecArgv[0],
                listArgs.isEmpty() ? "" : " ...", iRounds, iStarts);
    std::printf("%-26s %14s %14s\n", "", "own CPU/start", "wall/start");
    std::printf("%-26s %11.1f us %11.1f us\n", "RunCommand", per(stRunner.dCpuUs, stRunner),
                per(stRunner.dWallUs, stRunner));
    std::printf("%-26s %11.1f us %11.1f us\n", "bare posix_spawn+waitpid", per(stBare.dCpuUs, stBare),
                per(stBare.dWallUs, stBare));
    std::printf("%-26s %13.2fx %13.2fx\n", "ratio runner/bare", stRunner.dCpuUs / stBare.dCpuUs,
                stRunner.dWallUs / stBare.dWallUs);
    if (stBare.lFailed + stRunner.lFailed > 0) {
        std::fprintf(stderr, "bench_process_start: %ld starts failed\n", stBare.lFailed + stRunner.lFailed);
        return 1;
    }
    return 0;
}
