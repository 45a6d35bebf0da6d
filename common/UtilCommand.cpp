#include "UtilCommand.h"

#include "UtilSafeFile.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Untranslated messages, UTF-8 text.
const char c_szChildLocale[] = "LC_ALL=C.UTF-8";

using Clock = std::chrono::steady_clock;

// True when the NAME=VALUE entry sets the variable szName.
bool is_variable(const char* szEntry, const char* szName)
{
    const size_t uLen = strlen(szName);
    return strncmp(szEntry, szName, uLen) == 0 && szEntry[uLen] == '=';
}

// The parent's environment with the message locale fixed. The pointers
// stay those of environ; nothing is copied.
std::vector<char*> child_environment()
{
    std::vector<char*> vecEnv;
    for (char** pp = environ; pp != nullptr && *pp != nullptr; ++pp) {
        if (is_variable(*pp, "LC_ALL") || is_variable(*pp, "LANGUAGE"))
            continue;
        vecEnv.push_back(*pp);
    }
    vecEnv.push_back(const_cast<char*>(c_szChildLocale));
    vecEnv.push_back(nullptr);
    return vecEnv;
}

// Everything the child needs between its start and exec, prepared by the
// parent: the child shares the parent's memory and must not allocate.
struct stSpawnPlan
{
    std::vector<char*> vecArgv;
    std::vector<char*> vecEnv;
    std::vector<QByteArray> vecCandidates; // paths to try, in PATH order
    QByteArray baOutFile;                  // empty: standard output inherited
    int iOutFd = -1;                       // when set: standard output, instead of baOutFile
    bool bDiscardErr = false;
};

// The paths execvp would try for strProgram: the name itself when it has a
// "/", otherwise each PATH directory (an empty one is the current
// directory), with the C library's default PATH when it is unset.
std::vector<QByteArray> exec_candidates(const QByteArray& baProgram)
{
    if (baProgram.contains('/'))
        return {baProgram};
    const char* szPath = getenv("PATH");
    std::vector<QByteArray> vecOut;
    for (const QByteArray& baDir : QByteArray(szPath ? szPath : "/bin:/usr/bin").split(':'))
        vecOut.push_back((baDir.isEmpty() ? QByteArray(".") : baDir) + '/' + baProgram);
    return vecOut;
}

// The kernel's sigaction record (x86-64 and AArch64 alike).
struct stKernelSigaction
{
    void* pHandler;
    unsigned long ulFlags;
    void* pRestorer;
    unsigned long ulMask;
};

// Moves fd iFrom onto iTo; false on failure. Raw system calls only.
bool child_move_fd(long lFrom, int iTo)
{
    if (lFrom < 0)
        return false;
    if (lFrom == iTo) // already in place: only close-on-exec must go
        return syscall(SYS_fcntl, iTo, F_SETFD, 0) == 0;
    const bool bOk = syscall(SYS_dup3, lFrom, iTo, 0) >= 0;
    syscall(SYS_close, lFrom);
    return bOk;
}

// The child between vfork and exec. It runs on the parent's stack with the
// parent's memory, so it uses raw system calls only: no allocation, no
// locks, nothing a preloaded library could intercept. On failure it writes
// the error number into the report pipe and exits with 127.
[[noreturn]] void child_exec(const stSpawnPlan& stPlan, int iErrPipe)
{
    // Handlers of the parent must not run in the child: back to default,
    // as after a plain exec from a shell; SIGPIPE too.
    for (int iSig = 1; iSig < _NSIG; ++iSig) {
        if (iSig == SIGKILL || iSig == SIGSTOP)
            continue;
        stKernelSigaction stOld = {};
        if (syscall(SYS_rt_sigaction, iSig, nullptr, &stOld, sizeof(unsigned long)) != 0)
            continue;
        const bool bCaught = stOld.pHandler != reinterpret_cast<void*>(SIG_DFL)
                             && stOld.pHandler != reinterpret_cast<void*>(SIG_IGN);
        if (bCaught || iSig == SIGPIPE) {
            const stKernelSigaction stDefault = {reinterpret_cast<void*>(SIG_DFL), 0, nullptr, 0};
            syscall(SYS_rt_sigaction, iSig, &stDefault, nullptr, sizeof(unsigned long));
        }
    }
    int iErr = 0;
    if (stPlan.iOutFd >= 0) {
        if (!child_move_fd(stPlan.iOutFd, STDOUT_FILENO))
            iErr = errno;
    } else if (!stPlan.baOutFile.isEmpty()
               && !child_move_fd(syscall(SYS_openat, AT_FDCWD, stPlan.baOutFile.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666),
                                 STDOUT_FILENO)) {
        iErr = errno;
    }
    if (iErr == 0 && stPlan.bDiscardErr
        && !child_move_fd(syscall(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY, 0), STDERR_FILENO))
        iErr = errno;
    if (iErr == 0) {
        // Another thread may have opened a descriptor without close-on-exec
        // at this moment; the child must not keep it (a socket, a device).
        // Marked close-on-exec rather than closed, so that a report pipe
        // stays open up to the exec. Kernels before 5.11 lack the flag:
        // then only close-on-exec acts.
        syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
        const unsigned long ulNoSignals = 0;
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &ulNoSignals, nullptr, sizeof ulNoSignals);
        // The first error other than "not found here" is the one reported,
        // as execvp does.
        iErr = ENOENT;
        for (const QByteArray& baPath : stPlan.vecCandidates) {
            syscall(SYS_execve, baPath.constData(), stPlan.vecArgv.data(), stPlan.vecEnv.data());
            if (errno != ENOENT && errno != ENOTDIR && iErr == ENOENT)
                iErr = errno;
        }
    }
    if (iErr == 0)
        iErr = ENOEXEC;
    syscall(SYS_write, iErrPipe, &iErr, sizeof iErr);
    syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

// A started child and the read end of its exec report pipe.
struct stChild
{
    pid_t pid = -1;
    int iReportFd = -1;
};

// Starts the child without copying the parent's address space: vfork
// suspends this thread until the child has called exec (or given up), and
// unlike posix_spawn it maps no separate child stack whose unmapping would
// cost a TLB shoot-down on every CPU the service's threads run on. A failed
// exec is reported through a close-on-exec pipe, which reads the same
// whether vfork really shares the memory or, as under ThreadSanitizer or a
// user-mode emulator, runs as a plain fork. pid is -1 when the child could
// not be created.
stChild spawn_child(const stSpawnPlan& stPlan)
{
    int aiPipe[2] = {-1, -1};
    if (pipe2(aiPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return stChild();
    // No signal may reach the child before it has reset the handlers.
    sigset_t setAll;
    sigset_t setOld;
    sigfillset(&setAll);
    pthread_sigmask(SIG_SETMASK, &setAll, &setOld);
    const pid_t pid = vfork();
    if (pid == 0)
        child_exec(stPlan, aiPipe[1]);
    pthread_sigmask(SIG_SETMASK, &setOld, nullptr);
    close(aiPipe[1]);
    if (pid < 0) {
        close(aiPipe[0]);
        return stChild();
    }
    return stChild{pid, aiPipe[0]};
}

// Reaps the child, waiting as long as it takes.
void reap(pid_t pid)
{
    int iStatus = 0;
    while (waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
    }
}

// True once the child has ended (it stays a zombie until reaped).
bool has_ended(pid_t pid)
{
    siginfo_t stInfo = {};
    return waitid(P_PID, static_cast<id_t>(pid), &stInfo, WEXITED | WNOHANG | WNOWAIT) == 0 && stInfo.si_pid == pid;
}

// Looks at the exec report without blocking. The pipe's end means the child
// has called exec; an error number means it could not. Other processes
// forked meanwhile may hold a copy of the pipe's write end, so its end can
// come late: it is never waited for alone.
void read_report(stChild& stRun, bool& bExecFailed)
{
    int iErr = 0;
    ssize_t lRead = 0;
    while ((lRead = read(stRun.iReportFd, &iErr, sizeof iErr)) < 0 && errno == EINTR) {
    }
    if (lRead == static_cast<ssize_t>(sizeof iErr) && iErr != 0)
        bExecFailed = true;
    if (lRead >= 0) {
        close(stRun.iReportFd);
        stRun.iReportFd = -1;
    }
}

// Watches the child until it has ended (finished), its exec has failed
// (not started) or the deadline has passed (timed out; none when bLimit is
// false). It sleeps on a process descriptor and the report pipe, so that no
// time is spent while the child runs; on kernels without process
// descriptors (before 5.3) it looks in short, growing steps. The limit
// counts from the start, exec or not: a child stuck before its exec is
// given up like one stuck after it.
enCommandResult watch_child(stChild& stRun, bool bLimit, Clock::time_point tpDeadline)
{
    const int iPidFd = static_cast<int>(syscall(SYS_pidfd_open, stRun.pid, 0));
    int iStepMs = 1;
    bool bEnded = false;
    bool bExecFailed = false;
    for (;;) {
        pollfd astPoll[2] = {};
        nfds_t uCount = 0;
        if (iPidFd >= 0)
            astPoll[uCount++] = {iPidFd, POLLIN, 0};
        if (stRun.iReportFd >= 0)
            astPoll[uCount++] = {stRun.iReportFd, POLLIN, 0};
        long long llWaitMs = -1;
        if (bLimit) {
            const auto msLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tpDeadline - Clock::now());
            llWaitMs = std::max<long long>(msLeft.count() + 1, 0);
        }
        if (iPidFd < 0) {
            llWaitMs = llWaitMs < 0 ? iStepMs : std::min<long long>(llWaitMs, iStepMs);
            iStepMs = std::min(iStepMs * 2, 50);
        }
        if (poll(astPoll, uCount, static_cast<int>(llWaitMs)) < 0 && errno != EINTR)
            break;
        if (stRun.iReportFd >= 0)
            read_report(stRun, bExecFailed);
        bEnded = iPidFd >= 0 ? astPoll[0].revents != 0 : has_ended(stRun.pid);
        if (bEnded || bExecFailed || (bLimit && Clock::now() >= tpDeadline))
            break;
    }
    if (iPidFd >= 0)
        close(iPidFd);
    // A failed exec is reported before the child exits.
    if (bEnded && stRun.iReportFd >= 0)
        read_report(stRun, bExecFailed);
    if (bExecFailed)
        return enCommandNotStarted;
    return bEnded ? enCommandFinished : enCommandTimedOut;
}

// Waits for this one child for at most iTimeoutMs (negative: no limit);
// kills it when it is still running then. The child is reaped either way.
enCommandResult wait_child(stChild stRun, int iTimeoutMs)
{
    const Clock::time_point tpDeadline = Clock::now() + std::chrono::milliseconds(std::max(iTimeoutMs, 0));
    const enCommandResult enResult = watch_child(stRun, iTimeoutMs >= 0, tpDeadline);
    if (stRun.iReportFd >= 0)
        close(stRun.iReportFd);
    if (enResult == enCommandTimedOut)
        kill(stRun.pid, SIGKILL);
    reap(stRun.pid);
    return enResult;
}

} // namespace

// Starts the command, its output going to the file baOutFile opens or to
// the descriptor iOutFd, and waits for it within the limit.
static enCommandResult run_command(const QString& strProgram, const QStringList& listArgs,
                                   const QByteArray& baOutFile, int iOutFd, enCommandErr enErr, int iTimeoutMs)
{
    // The byte strings must live until the child has called exec.
    QList<QByteArray> listArgBytes;
    listArgBytes.reserve(listArgs.size() + 1);
    listArgBytes.append(strProgram.toLocal8Bit());
    for (const QString& strArg : listArgs)
        listArgBytes.append(strArg.toLocal8Bit());
    stSpawnPlan stPlan;
    stPlan.vecArgv.reserve(static_cast<size_t>(listArgBytes.size()) + 1);
    for (QByteArray& baArg : listArgBytes)
        stPlan.vecArgv.push_back(baArg.data());
    stPlan.vecArgv.push_back(nullptr);

    stPlan.vecCandidates = exec_candidates(listArgBytes.front());
    stPlan.vecEnv = child_environment();
    stPlan.baOutFile = baOutFile;
    stPlan.iOutFd = iOutFd;
    stPlan.bDiscardErr = enErr == enCommandErrDiscard;
    const stChild stRun = spawn_child(stPlan);
    if (stRun.pid < 0)
        return enCommandNotStarted;
    return wait_child(stRun, iTimeoutMs);
}

// Starts the command and waits for it within the limit.
enCommandResult RunCommand(const QString& strProgram, const QStringList& listArgs, const QString& strOutFile,
                           enCommandErr enErr, int iTimeoutMs)
{
    return run_command(strProgram, listArgs, strOutFile.toLocal8Bit(), -1, enErr, iTimeoutMs);
}

// Reads the scratch file whole from its start through the descriptor it
// was created with (it is small, and a worker reads one several times a
// second).
static void read_scratch(int iFd, QByteArray& baContent)
{
    struct stat stFile = {};
    const qint64 llHint = fstat(iFd, &stFile) == 0 && stFile.st_size > 0 ? stFile.st_size : 0;
    baContent.resize(static_cast<int>(qBound(qint64(4096), llHint + 1, qint64(1) << 24)));
    int iUsed = 0;
    for (;;) {
        if (iUsed == baContent.size())
            baContent.resize(iUsed * 2);
        const ssize_t lRead =
            pread(iFd, baContent.data() + iUsed, static_cast<size_t>(baContent.size() - iUsed), iUsed);
        if (lRead < 0 && errno == EINTR)
            continue;
        if (lRead <= 0)
            break;
        iUsed += static_cast<int>(lRead);
    }
    baContent.truncate(iUsed);
}

// Mode of a scratch file: only its own program reads it.
static const mode_t c_modeScratch = 0600;

// Runs a command through a scratch file of its own that is gone again
// afterwards. The file is created new under a unique name next to
// strScratch (its ".tmp" ending kept at the end), so nothing planted under
// the name and no other run of the same command is ever written to, and
// the child gets it as its standard output already open.
enCommandResult RunCommandScratch(const QString& strProgram, const QStringList& listArgs, const QString& strScratch,
                                  enCommandErr enErr, int iTimeoutMs, const std::function<void(QIODevice&)>& fnRead)
{
    QString strStem = strScratch;
    if (strStem.endsWith(".tmp"))
        strStem.chop(4);
    QString strFile;
    const int iFd = CreateUniqueFile(strStem, c_modeScratch, strFile);
    if (iFd < 0)
        return enCommandNotStarted;
    const enCommandResult enResult = run_command(strProgram, listArgs, QByteArray(), iFd, enErr, iTimeoutMs);
    QByteArray baContent;
    read_scratch(iFd, baContent);
    close(iFd);
    unlink(QFile::encodeName(strFile).constData());
    // Text mode, as a file opened in text mode reads.
    QBuffer bufContent(&baContent);
    bufContent.open(QIODevice::ReadOnly | QIODevice::Text);
    fnRead(bufContent);
    return enResult;
}
