#pragma once

#include <QObject>
#include <QString>
#include <atomic>

// Base of the service's worker classes: the started guard, the stop flag,
// interruptible sleeps and directory creation.
class UtilThreadBase : public QObject
{
    Q_OBJECT
public:
    explicit UtilThreadBase(QObject* parent = nullptr);

    // Sleeps iMs in 500 ms steps; true when a stop was requested.
    bool WaitForSleep(int iMs);
    // True when the directory exists or could be created with its parents.
    bool MakePathExist(const QString& strPath);

    // Sets the stop flag directly; safe from any thread, also while the
    // worker's loop runs (a queued slot call could never reach it then).
    void RequestStop() { m_bQuit = true; }
    bool IsStopRequested() const { return m_bQuit; }

protected:
    bool m_bRunning = false;            // the loop has started; never reset
    std::atomic<bool> m_bQuit{false};   // stop request; never reset
};
