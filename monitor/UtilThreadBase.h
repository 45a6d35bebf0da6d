#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>

// Base of the service's worker classes: the started guard, the stop flag,
// waits that a stop request ends at once, and directory creation.
class UtilThreadBase : public QObject
{
    Q_OBJECT
public:
    explicit UtilThreadBase(QObject* parent = nullptr);

    // Waits iMs, or less when a stop is requested meanwhile; true when a
    // stop was requested. One timed wait: nothing wakes the thread before.
    bool WaitForSleep(int iMs);
    // Like WaitForSleep, but Wake() ends the wait early too; *pbWoken (when
    // given) says whether a wake came (it is consumed either way).
    bool WaitForWake(int iMs, bool* pbWoken = nullptr);
    // True when the directory exists or could be created with its parents.
    bool MakePathExist(const QString& strPath);

    // Sets the stop flag directly; safe from any thread, also while the
    // worker's loop runs (a queued slot call could never reach it then).
    void RequestStop();
    // Ends the current or next WaitForWake at once; safe from any thread.
    // Wakes that come before the wait ends count as one.
    void Wake();
    bool IsStopRequested() const { return m_bQuit; }

protected:
    bool m_bRunning = false;            // the loop has started; never reset
    std::atomic<bool> m_bQuit{false};   // stop request; never reset
    bool m_bWake = false;               // a wake not taken yet (under m_mutexWait)

private:
    // Standard primitives rather than Qt's, so ThreadSanitizer sees them.
    std::mutex m_mutexWait;
    std::condition_variable m_cvWait;
};
