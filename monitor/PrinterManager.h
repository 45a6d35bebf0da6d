#pragma once

#include "PrinterInfo.h"
#include "PrinterState.h"

#include <QList>
#include <QString>
#include <mutex>

// One CUPS job as the job check saw it.
struct stJobState
{
    QString strJobID;  // "<queue>-<number>" as lpstat prints it
    int iJobState = 0; // 0 none, 1 printing, 2 other, 3 cancelled by user, 4 reasons not read yet
    int iSpare = -1;
};

// Everything the service keeps about one printer.
struct stPrinterManager
{
    stPrinterInfo stInfo;
    stPrinterState stState;
    QList<stJobState> listJob;
    bool bReady = false;
};

// The per-printer list shared by the device manager and the status workers,
// with the one lock that serialises every access to it. Owned by main().
// The entries are reachable only through the members below, each of which
// holds the lock, so an access that forgets the lock does not compile.
// A standard mutex rather than QMutex, so ThreadSanitizer sees the locking.
class PrinterManagerList
{
public:
    // Number of entries.
    int Size() const
    {
        ListLock lock(m_mutex);
        return int(m_list.size());
    }

    // A copy of the whole list.
    QList<stPrinterManager> CopyOut() const
    {
        ListLock lock(m_mutex);
        return m_list;
    }

    // Copies entry iIndex into stEntry; false (stEntry untouched) when the
    // list has no such entry.
    bool CopyOutEntry(int iIndex, stPrinterManager& stEntry) const
    {
        ListLock lock(m_mutex);
        if (iIndex < 0 || iIndex >= m_list.size())
            return false;
        stEntry = m_list.at(iIndex);
        return true;
    }

    // Replaces the whole content.
    void Replace(QList<stPrinterManager> listNew)
    {
        ListLock lock(m_mutex);
        m_list.swap(listNew);
    }

    // Runs fn on the list while holding the lock and returns what fn returns.
    // fn must not keep a reference to the list beyond its own return.
    template <typename Fn>
    auto WithLock(Fn&& fn)
    {
        ListLock lock(m_mutex);
        return fn(m_list);
    }

private:
    using ListLock = std::lock_guard<std::mutex>;

    mutable std::mutex m_mutex;
    QList<stPrinterManager> m_list;
};
