/*
 * Lets a worker thread pause in timed waits that other threads can cut short, through a stop flag
 * that stays set and a wake flag that one wait consumes.
 */
#include "UtilThreadBase.h"

#include "UtilPath.h"

#include <chrono>

UtilThreadBase::UtilThreadBase(QObject* parent)
    : QObject(parent)
{
}

bool UtilThreadBase::WaitForSleep(int iMs)
{
    if (iMs <= 0)
        return m_bQuit;
    std::unique_lock<std::mutex> lock(m_mutexWait);
    return m_cvWait.wait_for(lock, std::chrono::milliseconds(iMs), [this] { return m_bQuit.load(); });
}

bool UtilThreadBase::WaitForWake(int iMs, bool* pbWoken)
{
    std::unique_lock<std::mutex> lock(m_mutexWait);
    // With iMs zero or negative there is no wait, yet a pending wake is still reported and cleared
    // below.
    if (iMs > 0)
        m_cvWait.wait_for(lock, std::chrono::milliseconds(iMs), [this] { return m_bQuit.load() || m_bWake; });
    if (pbWoken != nullptr)
        *pbWoken = m_bWake;
    m_bWake = false;
    return m_bQuit;
}

void UtilThreadBase::Wake()
{
    {
        std::lock_guard<std::mutex> lock(m_mutexWait);
        // Stays set until a WaitForWake takes it, so a wake sent while the worker is busy is not
        // lost; WaitForSleep ignores it.
        m_bWake = true;
    }
    m_cvWait.notify_all();
}

// The flag is set under the wait's mutex, so a waiter that has just looked
// at it cannot miss the notification.
void UtilThreadBase::RequestStop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutexWait);
        m_bQuit = true;
    }
    m_cvWait.notify_all();
}

bool UtilThreadBase::MakePathExist(const QString& strPath)
{
    return ::MakePathExist(strPath);
}
