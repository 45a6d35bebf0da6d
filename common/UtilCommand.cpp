#include "UtilCommand.h"

#include "UtilSafeFile.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

// True when baPath names a file that exec can start.
bool is_executable(const QByteArray& baPath)
{
    struct stat stFile = {};
    return stat(baPath.constData(), &stFile) == 0 && S_ISREG(stFile.st_mode) && access(baPath.constData(), X_OK) == 0;
}

// The file execvp would start for baProgram: the name itself when it has a
// "/", otherwise the first PATH directory holding an executable file of
// that name (an empty entry is the current directory; the C library's
// default PATH when it is unset). Empty when there is none. Looked up here
// rather than left to posix_spawnp because where the child's start runs as
// a plain fork (qemu-user emulates vfork that way) posix_spawn cannot see
// the child's failed exec and reports a started child that exits with 127.
QByteArray find_program(const QByteArray& baProgram)
{
    if (baProgram.contains('/'))
        return is_executable(baProgram) ? baProgram : QByteArray();
    const char* szPath = getenv("PATH");
    for (const QByteArray& baDir : QByteArray(szPath ? szPath : "/bin:/usr/bin").split(':')) {
        const QByteArray baPath = (baDir.isEmpty() ? QByteArray(".") : baDir) + '/' + baProgram;
        if (is_executable(baPath))
            return baPath;
    }
    return QByteArray();
}

// Opens the output file for the child: created or truncated, never through
// a link. Non-blocking while it opens, so that a FIFO nobody reads fails at
// once instead of holding the caller past any limit; -1 on failure.
int open_output(const QByteArray& baOutFile)
{
    const int iFd =
        open(baOutFile.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (iFd >= 0)
        fcntl(iFd, F_SETFL, fcntl(iFd, F_GETFL) & ~O_NONBLOCK);
    return iFd;
}

// What the child does between its start and exec: standard output onto
// the given descriptor (-1: the caller's), error output to /dev/null when
// discarded, every descriptor above 2 closed (another thread may just have
// opened one without close-on-exec: a socket, a device), every signal back
// to its default action and none blocked, so SIGPIPE is not ignored.
class SpawnSetup
{
public:
    SpawnSetup(int iOutFd, enCommandErr enErr)
    {
        m_bActions = posix_spawn_file_actions_init(&m_actions) == 0;
        m_bAttr = posix_spawnattr_init(&m_attr) == 0;
        if (!m_bActions || !m_bAttr)
            return;
        sigset_t setAll;
        sigfillset(&setAll);
        sigset_t setNone;
        sigemptyset(&setNone);
        m_bOk = (iOutFd < 0 || posix_spawn_file_actions_adddup2(&m_actions, iOutFd, STDOUT_FILENO) == 0)
                && (enErr != enCommandErrDiscard
                    || posix_spawn_file_actions_addopen(&m_actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0)
                && posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1) == 0
                && posix_spawnattr_setsigdefault(&m_attr, &setAll) == 0
                && posix_spawnattr_setsigmask(&m_attr, &setNone) == 0
                && posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    }
    ~SpawnSetup()
    {
        if (m_bActions)
            posix_spawn_file_actions_destroy(&m_actions);
        if (m_bAttr)
            posix_spawnattr_destroy(&m_attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Starts the child; -1 when it could not be started.
    pid_t Spawn(const QByteArray& baPath, char* const apszArgv[], char* const apszEnv[]) const
    {
        pid_t pid = -1;
        if (!m_bOk || posix_spawn(&pid, baPath.constData(), &m_actions, &m_attr, apszArgv, apszEnv) != 0)
            return -1;
        return pid;
    }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attr;
    bool m_bActions = false;
    bool m_bAttr = false;
    bool m_bOk = false;
};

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

// The runner's own file work in every thread (looking up the program, the
// output or scratch file, the start, the process descriptor, closing them)
// happens under this lock, never held while a child runs. A handful of
// starts per run lose nothing by it. It is there for qemu-user 10.0.2,
// which runs the AArch64 suite: it starts a child as a plain fork without
// holding its own descriptor-table lock (held across fork from 10.0.3 and
// 10.1, QEMU issue 2846) nor the lock of its file-name lookup, so a child
// started while another thread is inside open, close, dup2 or stat inherits
// that lock taken and hangs in its first file action, before its exec,
// until killed at the limit. Runs in different threads then never meet
// there; another thread's own file calls still can under that emulator.
std::mutex s_mutexDescriptors;

// Set by the handler of a stop signal (StopCommandsOnSignals).
volatile sig_atomic_t s_iStopSignal = 0;
// Whether the stop signals are blocked outside the waits, and the mask
// that lets them in during a wait.
bool s_bStopOnSignals = false;
sigset_t s_setWaitMask;

void note_stop_signal(int iSignal)
{
    s_iStopSignal = iSignal;
}

// A started child and its process descriptor (-1 on kernels without them,
// before 5.3).
struct stChild
{
    pid_t pid = -1;
    int iPidFd = -1;
};

// Watches the child until it has ended (true) or the deadline has passed
// (false; none when bLimit is false). It sleeps on the process descriptor,
// so that no time is spent while the child runs; without one it looks in
// short, growing steps.
bool wait_for_end(const stChild& stRun, bool bLimit, Clock::time_point tpDeadline)
{
    int iStepMs = 1;
    for (;;) {
        long long llWaitMs = -1;
        if (bLimit) {
            const auto msLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tpDeadline - Clock::now());
            llWaitMs = std::max<long long>(msLeft.count() + 1, 0);
        }
        if (stRun.iPidFd < 0) {
            llWaitMs = llWaitMs < 0 ? iStepMs : std::min<long long>(llWaitMs, iStepMs);
            iStepMs = std::min(iStepMs * 2, 50);
        }
        pollfd stPoll = {stRun.iPidFd, POLLIN, 0}; // a negative descriptor is passed over
        // With the stop signals let in only here, one that comes at any
        // moment ends this wait.
        timespec stTimeout = {static_cast<time_t>(llWaitMs / 1000), static_cast<long>(llWaitMs % 1000) * 1000000};
        const int iPolled =
            ppoll(&stPoll, 1, llWaitMs < 0 ? nullptr : &stTimeout, s_bStopOnSignals ? &s_setWaitMask : nullptr);
        if (s_iStopSignal != 0 || (iPolled < 0 && errno != EINTR))
            return false;
        if (stRun.iPidFd >= 0 ? stPoll.revents != 0 : has_ended(stRun.pid))
            return true;
        if (bLimit && Clock::now() >= tpDeadline)
            return false;
    }
}

// Waits for this one child for at most iTimeoutMs (negative: no limit);
// kills it when it is still running then. The child is reaped either way.
enCommandResult wait_child(const stChild& stRun, int iTimeoutMs)
{
    const Clock::time_point tpDeadline = Clock::now() + std::chrono::milliseconds(std::max(iTimeoutMs, 0));
    const bool bEnded = wait_for_end(stRun, iTimeoutMs >= 0, tpDeadline);
    if (!bEnded)
        kill(stRun.pid, SIGKILL);
    reap(stRun.pid);
    return bEnded ? enCommandFinished : enCommandTimedOut;
}

// Starts the program found at baPath, its standard output going to iOutFd
// (-1: the caller's), and opens its process descriptor. Called with
// s_mutexDescriptors held.
stChild start_child(const QByteArray& baPath, const QString& strProgram, const QStringList& listArgs, int iOutFd,
                    enCommandErr enErr)
{
    QList<QByteArray> listArgBytes;
    listArgBytes.reserve(listArgs.size() + 1);
    listArgBytes.append(strProgram.toLocal8Bit());
    for (const QString& strArg : listArgs)
        listArgBytes.append(strArg.toLocal8Bit());
    std::vector<char*> vecArgv;
    vecArgv.reserve(static_cast<size_t>(listArgBytes.size()) + 1);
    for (QByteArray& baArg : listArgBytes)
        vecArgv.push_back(baArg.data());
    vecArgv.push_back(nullptr);
    const std::vector<char*> vecEnv = child_environment();

    stChild stRun;
    stRun.pid = SpawnSetup(iOutFd, enErr).Spawn(baPath, vecArgv.data(), vecEnv.data());
    // The system call itself: the AArch64 cross build's <sys/pidfd.h>
    // declares pidfd_open without C linkage.
    if (stRun.pid >= 0)
        stRun.iPidFd = static_cast<int>(syscall(SYS_pidfd_open, stRun.pid, 0));
    return stRun;
}

// Starts the program and waits for it within the limit. Called with
// lockDescriptors held; it is let go for the wait and held again on return.
enCommandResult run_command(std::unique_lock<std::mutex>& lockDescriptors, const QByteArray& baPath,
                            const QString& strProgram, const QStringList& listArgs, int iOutFd, enCommandErr enErr,
                            int iTimeoutMs)
{
    const stChild stRun = start_child(baPath, strProgram, listArgs, iOutFd, enErr);
    if (stRun.pid < 0)
        return enCommandNotStarted;
    lockDescriptors.unlock();
    const enCommandResult enResult = wait_child(stRun, iTimeoutMs);
    lockDescriptors.lock();
    if (stRun.iPidFd >= 0)
        close(stRun.iPidFd);
    return enResult;
}

} // namespace

// Stop signals are noted by a handler and otherwise held back.
void StopCommandsOnSignals()
{
    struct sigaction stAction = {};
    stAction.sa_handler = note_stop_signal;
    sigemptyset(&stAction.sa_mask);
    sigset_t setStop;
    sigemptyset(&setStop);
    for (int iSignal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(iSignal, &stAction, nullptr);
        sigaddset(&setStop, iSignal);
    }
    sigset_t setOld;
    pthread_sigmask(SIG_BLOCK, &setStop, &setOld);
    s_setWaitMask = setOld;
    for (int iSignal : {SIGTERM, SIGINT, SIGHUP})
        sigdelset(&s_setWaitMask, iSignal);
    s_bStopOnSignals = true;
}

bool CommandsStopped()
{
    return s_iStopSignal != 0;
}

// Starts the command and waits for it within the limit. The output file is
// opened only once the program is known to exist.
enCommandResult RunCommand(const QString& strProgram, const QStringList& listArgs, const QString& strOutFile,
                           enCommandErr enErr, int iTimeoutMs)
{
    if (CommandsStopped())
        return enCommandNotStarted;
    std::unique_lock<std::mutex> lockDescriptors(s_mutexDescriptors);
    const QByteArray baPath = find_program(strProgram.toLocal8Bit());
    if (baPath.isEmpty())
        return enCommandNotStarted;
    if (strOutFile.isEmpty())
        return run_command(lockDescriptors, baPath, strProgram, listArgs, -1, enErr, iTimeoutMs);
    const int iOutFd = open_output(strOutFile.toLocal8Bit());
    if (iOutFd < 0)
        return enCommandNotStarted;
    const enCommandResult enResult =
        run_command(lockDescriptors, baPath, strProgram, listArgs, iOutFd, enErr, iTimeoutMs);
    close(iOutFd);
    return enResult;
}

// Reads the scratch file from its start through the descriptor it was
// created with, at most c_iCommandOutputMax bytes.
static void read_scratch(int iFd, QByteArray& baContent)
{
    struct stat stFile = {};
    const qint64 llHint = fstat(iFd, &stFile) == 0 && stFile.st_size > 0 ? stFile.st_size : 0;
    baContent.resize(static_cast<int>(qBound(qint64(4096), llHint + 1, qint64(c_iCommandOutputMax))));
    int iUsed = 0;
    for (;;) {
        if (iUsed == baContent.size()) {
            if (iUsed >= c_iCommandOutputMax)
                break;
            baContent.resize(static_cast<int>(qMin(qint64(iUsed) * 2, qint64(c_iCommandOutputMax))));
        }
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
    if (CommandsStopped())
        return enCommandNotStarted;
    QString strStem = strScratch;
    if (strStem.endsWith(".tmp"))
        strStem.chop(4);
    std::unique_lock<std::mutex> lockDescriptors(s_mutexDescriptors);
    const QByteArray baPath = find_program(strProgram.toLocal8Bit());
    QString strFile;
    const int iFd = CreateUniqueFile(strStem, c_modeScratch, strFile);
    if (iFd < 0)
        return enCommandNotStarted;
    const enCommandResult enResult = baPath.isEmpty() ? enCommandNotStarted
                                                      : run_command(lockDescriptors, baPath, strProgram, listArgs,
                                                                    iFd, enErr, iTimeoutMs);
    QByteArray baContent;
    read_scratch(iFd, baContent);
    close(iFd);
    unlink(QFile::encodeName(strFile).constData());
    lockDescriptors.unlock();
    // Text mode, as a file opened in text mode reads.
    QBuffer bufContent(&baContent);
    bufContent.open(QIODevice::ReadOnly | QIODevice::Text);
    fnRead(bufContent);
    return enResult;
}
