/*
 * Runs the programs around a test and waits for what they do. Commands that end by themselves go
 * through RunCommand, on which the queue and job helpers build by calling the CUPS tools and
 * reading their output or exit code. Long-running programs belong to a ChildProcess, whose m_pid
 * and m_iStatus are updated in IsRunning, the place where the child is reaped; WaitExit and Stop
 * rely on it. WaitUntil is the shared polling loop. CupsdFreeze stops the sandbox's cupsd by
 * signal and needs Freeze before Thaw.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velqortest {

QString InstallDir() { return "/opt/velqor/cn.velqor-printer-k207/"; }
QString CfgDir() { return InstallDir() + "cfg/"; }
QString TempDir() { return InstallDir() + "temp/"; }

QString BinPath(const QString& strName)
{
    return QString::fromLocal8Bit(qgetenv("VELQOR_BIN_DIR")) + "/" + strName;
}

QString TestDataPath(const QString& strName)
{
    return QString::fromLocal8Bit(qgetenv("VELQOR_TEST_DATA")) + "/" + strName;
}

QByteArray ReadFileBytes(const QString& strPath)
{
    // An unreadable file and an empty one both give an empty array.
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool WriteFileBytes(const QString& strPath, const QByteArray& data)
{
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(data) == data.size();
}

QStringList ListQueues()
{
    QStringList listNames;
    const QString strOut = QString::fromUtf8(RunCommand("lpstat", {"-v"}).out);
    const QRegularExpression reLine("^device for (\\S+): ", QRegularExpression::MultilineOption);
    for (auto it = reLine.globalMatch(strOut); it.hasNext();)
        listNames << it.next().captured(1);
    return listNames;
}

QString PrintRawJob(const QString& strQueue, const QString& strData)
{
    // lp takes its last argument as the file to print, so strData is a path. From "request id is
    // office-12 (1 file(s))" the job ID "office-12" is returned.
    const CommandResult stRun = RunCommand("lp", {"-d", strQueue, "-o", "raw", strData});
    const QRegularExpressionMatch match =
        QRegularExpression("request id is (\\S+)").match(QString::fromUtf8(stRun.out));
    return match.hasMatch() ? match.captured(1) : QString();
}

bool WaitForJobPrinting(const QString& strQueue, int iTimeoutMs)
{
    return WaitUntil(
        [&] { return RunCommand("lpstat", {"-W", "all", "-l", "-o", strQueue}).out.contains("job-printing"); },
        iTimeoutMs, 200);
}

CommandResult RunCommand(const QString& strProgram, const QStringList& args,
                         int iTimeoutMs, const QStringList& extraEnv)
{
    // When the program does not start, is killed after the time-out or crashes, iExitCode keeps
    // its default. Output is collected just from a program that ended in time.
    CommandResult result;
    QProcess proc;
    if (!extraEnv.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Splits at the first '=', so "A=b=c" sets A to "b=c".
        for (const QString& kv : extraEnv)
            env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        proc.setProcessEnvironment(env);
    }
    proc.start(strProgram, args);
    if (!proc.waitForStarted(iTimeoutMs))
        return result;
    if (!proc.waitForFinished(iTimeoutMs)) {
        proc.kill();
        proc.waitForFinished(2000);
        return result;
    }
    result.out = proc.readAllStandardOutput();
    result.err = proc.readAllStandardError();
    if (proc.exitStatus() == QProcess::NormalExit)
        result.iExitCode = proc.exitCode();
    return result;
}

bool WaitUntil(const std::function<bool()>& pred, int iTimeoutMs, int iStepMs)
{
    // The steady clock is not affected by changes of the system time. The condition is tested at
    // least once, even with a time-out of 0, and again after the last sleep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    for (;;) {
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(iStepMs));
    }
}

ChildProcess::~ChildProcess()
{
    Stop(2000);
}

bool ChildProcess::Start(const QString& strProgram, const QStringList& args,
                         const QStringList& extraEnv, const QString& strLogPath)
{
    // argv and envp hold pointers into argStore and envStore, so each store is filled before its
    // pointers are taken and stays unchanged until posix_spawn returns.
    std::vector<QByteArray> argStore;
    argStore.push_back(strProgram.toLocal8Bit());
    for (const QString& a : args)
        argStore.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : extraEnv)
        env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    std::vector<QByteArray> envStore;
    for (const QString& kv : env.toStringList())
        envStore.push_back(kv.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray logPath = strLogPath.toLocal8Bit();
    if (!strLogPath.isEmpty()) {
        // Output is appended to an existing log. Descriptor 1 must be opened first, since 2 is
        // then made a copy of it; with no log path the child inherits both.
        posix_spawn_file_actions_addopen(&actions, 1, logPath.constData(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    // strProgram must be a path, as posix_spawn does not search PATH. Start must not be called
    // while a child is running, because m_pid is overwritten.
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_pid = -1;
        return false;
    }
    return true;
}

bool ChildProcess::IsRunning()
{
    // Keeps 0 and -1 away from waitpid, where they would stand for a group of children or any
    // child.
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        // A child ended by a signal gets status -1. Once reaped, its process ID may be reused by
        // the system, so m_pid is cleared at once.
        m_iStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_pid = -1;
        return false;
    }
    return r == 0;
}

bool ChildProcess::WaitExit(int iTimeoutMs, int* piExitCode)
{
    const bool bExited = WaitUntil([this] { return !IsRunning(); }, iTimeoutMs, 20);
    if (bExited && piExitCode)
        *piExitCode = m_iStatus;
    return bExited;
}

int ChildProcess::Stop(int iTimeoutMs)
{
    if (!IsRunning())
        return m_iStatus;
    // SIGTERM lets the program end in its own way within iTimeoutMs; SIGKILL follows if it does
    // not.
    kill(m_pid, SIGTERM);
    if (!WaitExit(iTimeoutMs)) {
        kill(m_pid, SIGKILL);
        WaitExit(5000);
    }
    return m_iStatus;
}

QString MakePpd(const QString& strDir, const QString& strModelName)
{
    QByteArray text = ReadFileBytes(TestDataPath("minimal.ppd.in"));
    text.replace("@MODEL@", strModelName.toUtf8());
    QDir().mkpath(strDir);
    QString strSafe = strModelName;
    // "Velqor KT-210" becomes "Velqor_KT_210.ppd".
    strSafe.replace(QRegularExpression("[^A-Za-z0-9]"), "_");
    const QString strPath = strDir + "/" + strSafe + ".ppd";
    WriteFileBytes(strPath, text);
    return strPath;
}

bool AddQueue(const QString& strName, const QString& strUri, const QString& strPpd)
{
    return RunCommand("lpadmin", {"-p", strName, "-E", "-v", strUri, "-P", strPpd}).iExitCode == 0;
}

bool DeleteQueue(const QString& strName)
{
    return RunCommand("lpadmin", {"-x", strName}).iExitCode == 0;
}

pid_t SandboxCupsdPid()
{
    const char* szCupsd = std::getenv("VELQOR_CUPSD_PID");
    // An unset or non-numeric variable gives 0, which Freeze rejects.
    return szCupsd == nullptr ? 0 : static_cast<pid_t>(std::atoi(szCupsd));
}

bool CupsdFreeze::Freeze()
{
    const pid_t pid = SandboxCupsdPid();
    if (pid <= 0 || kill(pid, SIGSTOP) != 0)
        return false;
    m_pid = pid;
    return true;
}

bool CupsdFreeze::Thaw()
{
    const pid_t pid = m_pid;
    // Cleared before the signal, so a second Thaw returns false and sends nothing.
    m_pid = 0;
    return pid > 0 && kill(pid, SIGCONT) == 0;
}

} // namespace velqortest
