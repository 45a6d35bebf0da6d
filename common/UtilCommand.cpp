#include "UtilCommand.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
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

// Redirections and clean-up that the child does between its start and exec.
class SpawnActions
{
public:
    SpawnActions() { m_iInit = posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions()
    {
        if (m_iInit == 0)
            posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    // Builds the actions; false when the library refused one.
    bool Set(const QByteArray& baOutFile, enCommandErr enErr)
    {
        if (m_iInit != 0)
            return false;
        if (!baOutFile.isEmpty()
            && posix_spawn_file_actions_addopen(&m_actions, STDOUT_FILENO, baOutFile.constData(),
                                                O_WRONLY | O_CREAT | O_TRUNC, 0666)
                != 0)
            return false;
        if (enErr == enCommandErrDiscard
            && posix_spawn_file_actions_addopen(&m_actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0)
            return false;
        // Another thread may have opened a descriptor without close-on-exec
        // at this moment; the child must not keep it (a socket, a device).
        return posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1) == 0;
    }
    const posix_spawn_file_actions_t* Get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
    int m_iInit = -1;
};

// A child starts with no blocked signals and default signal actions, as
// after a plain exec from a fresh shell.
class SpawnAttr
{
public:
    SpawnAttr()
    {
        m_iInit = posix_spawnattr_init(&m_attr);
        if (m_iInit != 0)
            return;
        sigset_t setEmpty;
        sigemptyset(&setEmpty);
        sigset_t setDefault;
        sigemptyset(&setDefault);
        sigaddset(&setDefault, SIGPIPE);
        posix_spawnattr_setsigmask(&m_attr, &setEmpty);
        posix_spawnattr_setsigdefault(&m_attr, &setDefault);
        posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttr()
    {
        if (m_iInit == 0)
            posix_spawnattr_destroy(&m_attr);
    }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;

    const posix_spawnattr_t* Get() const { return m_iInit == 0 ? &m_attr : nullptr; }

private:
    posix_spawnattr_t m_attr;
    int m_iInit = -1;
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

// Waits until the child has ended or the deadline has passed, sleeping on a
// process descriptor so that no time is spent while the child runs.
// Returns true when it ended.
bool wait_pidfd(int iPidFd, Clock::time_point tpDeadline)
{
    for (;;) {
        const auto msLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tpDeadline - Clock::now()).count();
        pollfd stPoll = {iPidFd, POLLIN, 0};
        const int iReady = poll(&stPoll, 1, msLeft > 0 ? static_cast<int>(msLeft) + 1 : 0);
        if (iReady > 0)
            return true;
        if (iReady == 0 && Clock::now() >= tpDeadline)
            return false;
        if (iReady < 0 && errno != EINTR)
            return false;
    }
}

// The same without process descriptors (kernels before 5.3): short,
// growing sleeps between looks.
bool wait_polling(pid_t pid, Clock::time_point tpDeadline)
{
    auto durStep = std::chrono::milliseconds(1);
    for (;;) {
        if (has_ended(pid))
            return true;
        const auto tpNow = Clock::now();
        if (tpNow >= tpDeadline)
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(durStep, tpDeadline - tpNow));
        durStep = std::min(durStep * 2, std::chrono::milliseconds(50));
    }
}

// Waits for this one child for at most iTimeoutMs (negative: no limit);
// kills it when it is still running then. The child is reaped either way.
enCommandResult wait_child(pid_t pid, int iTimeoutMs)
{
    if (iTimeoutMs < 0) {
        reap(pid);
        return enCommandFinished;
    }
    const Clock::time_point tpDeadline = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
    bool bEnded = false;
    const int iPidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (iPidFd >= 0) {
        bEnded = wait_pidfd(iPidFd, tpDeadline);
        close(iPidFd);
    } else {
        bEnded = wait_polling(pid, tpDeadline);
    }
    if (!bEnded)
        kill(pid, SIGKILL);
    reap(pid);
    return bEnded ? enCommandFinished : enCommandTimedOut;
}

} // namespace

// Starts the command with posix_spawn and waits for it within the limit.
enCommandResult RunCommand(const QString& strProgram, const QStringList& listArgs, const QString& strOutFile,
                           enCommandErr enErr, int iTimeoutMs)
{
    // The byte strings must live until the child has called exec.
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

    SpawnActions actions;
    if (!actions.Set(strOutFile.toLocal8Bit(), enErr))
        return enCommandNotStarted;
    SpawnAttr attr;
    std::vector<char*> vecEnv = child_environment();
    pid_t pid = -1;
    if (posix_spawnp(&pid, vecArgv.front(), actions.Get(), attr.Get(), vecArgv.data(), vecEnv.data()) != 0)
        return enCommandNotStarted;
    return wait_child(pid, iTimeoutMs);
}

// Runs a command through a scratch file that is gone again afterwards.
void RunCommandScratch(const QString& strProgram, const QStringList& listArgs, const QString& strScratch,
                       enCommandErr enErr, int iTimeoutMs, const std::function<void(QFile&)>& fnRead)
{
    RunCommand(strProgram, listArgs, strScratch, enErr, iTimeoutMs);
    QFile fileOut(strScratch);
    if (fileOut.open(QIODevice::ReadOnly | QIODevice::Text)) {
        fnRead(fileOut);
        fileOut.close();
    }
    QFile::remove(strScratch);
}
