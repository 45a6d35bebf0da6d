#pragma once

// Small helpers shared by the test programs: files, child processes with
// bounded waits, and the private CUPS of the sandbox.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <sys/types.h>

namespace velqortest {

// Install directory and its subdirectories, as the programs use them.
QString InstallDir();
QString CfgDir();
QString TempDir();

// Path of a built program (VELQOR_BIN_DIR) or a file of tests/data.
QString BinPath(const QString& strName);
QString TestDataPath(const QString& strName);

QByteArray ReadFileBytes(const QString& strPath);
bool WriteFileBytes(const QString& strPath, const QByteArray& data);

struct CommandResult
{
    int iExitCode = -1; // -1 when it could not start or was killed
    QByteArray out;
    QByteArray err;
};

// Runs a program without a shell and waits at most iTimeoutMs for it.
CommandResult RunCommand(const QString& strProgram, const QStringList& args,
                         int iTimeoutMs = 30000,
                         const QStringList& extraEnv = QStringList());

// Queue names in `lpstat -v` order (the test's own, untranslated locale).
QStringList ListQueues();

// Submits the file strData to the queue as a raw job and returns the job's
// id ("<queue>-<n>"), empty on failure.
QString PrintRawJob(const QString& strQueue, const QString& strData);

// True once CUPS reports a job of the queue as being printed, within
// iTimeoutMs.
bool WaitForJobPrinting(const QString& strQueue, int iTimeoutMs);

// Polls pred every iStepMs until it holds or iTimeoutMs has passed.
bool WaitUntil(const std::function<bool()>& pred, int iTimeoutMs, int iStepMs = 50);

// The sandbox's cupsd, from the variable the sandbox sets; 0 when unknown.
pid_t SandboxCupsdPid();

// Stops the sandbox's cupsd (SIGSTOP) until Thaw or the end of its scope.
class CupsdFreeze
{
public:
    CupsdFreeze() = default;
    ~CupsdFreeze() { Thaw(); }
    CupsdFreeze(const CupsdFreeze&) = delete;
    CupsdFreeze& operator=(const CupsdFreeze&) = delete;

    bool Freeze();
    // Lets a frozen cupsd go on; false when it was not frozen here.
    bool Thaw();

private:
    pid_t m_pid = 0;
};

// A long-running child process, stopped by its PID (SIGTERM, then SIGKILL)
// at the latest when the object goes.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts strProgram; stdout and stderr go to strLogPath when given.
    bool Start(const QString& strProgram, const QStringList& args,
               const QStringList& extraEnv = QStringList(),
               const QString& strLogPath = QString());
    // Sends SIGTERM, waits up to iTimeoutMs, then SIGKILL. Returns the
    // exit status (or -1 when killed by a signal / not running).
    int Stop(int iTimeoutMs = 5000);
    // Waits up to iTimeoutMs for the process to end by itself.
    bool WaitExit(int iTimeoutMs, int* piExitCode = nullptr);
    bool IsRunning();
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_iStatus = -1;
};

// The sandbox's private cupsd. A minimal PPD that declares strModelName.
QString MakePpd(const QString& strDir, const QString& strModelName);
// lpadmin -p NAME -E -v URI -P PPD; true on exit status 0.
bool AddQueue(const QString& strName, const QString& strUri, const QString& strPpd);
bool DeleteQueue(const QString& strName);

} // namespace velqortest
