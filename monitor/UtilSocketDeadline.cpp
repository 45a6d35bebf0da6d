#include "UtilSocketDeadline.h"

#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// One watched socket.
struct stWatch
{
    int iFd = -1; // the watch's own descriptor
    Clock::time_point tEnd;
    bool bFired = false;
};

// The watches of the process and the one thread that ends them. Made once
// and never destroyed: a worker may still be inside a request while the
// process ends.
class SocketWatcher
{
public:
    static SocketWatcher& Instance()
    {
        static SocketWatcher* s_pWatcher = new SocketWatcher;
        return *s_pWatcher;
    }

    uint64_t Add(int iFd, Clock::time_point tEnd)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bStarted) {
            std::thread(&SocketWatcher::Run, this).detach();
            m_bStarted = true;
        }
        const uint64_t ulTicket = ++m_ulLastTicket;
        m_mapWatch[ulTicket] = stWatch{iFd, tEnd, false};
        // The thread sleeps until its earliest deadline: woken only when
        // this one comes sooner.
        if (tEnd < m_tWake)
            m_cond.notify_one();
        return ulTicket;
    }

    bool Remove(uint64_t ulTicket)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_mapWatch.find(ulTicket);
        if (it == m_mapWatch.end())
            return false;
        const bool bFired = it->second.bFired;
        close(it->second.iFd);
        m_mapWatch.erase(it);
        return bFired;
    }

private:
    SocketWatcher() = default;

    // Shuts down every socket whose deadline has passed, then sleeps until
    // the next deadline or a new, earlier one.
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            const Clock::time_point tNow = Clock::now();
            m_tWake = Clock::time_point::max();
            for (auto& entry : m_mapWatch) {
                stWatch& stEntry = entry.second;
                if (stEntry.bFired)
                    continue;
                if (stEntry.tEnd <= tNow) {
                    shutdown(stEntry.iFd, SHUT_RDWR);
                    stEntry.bFired = true;
                } else if (stEntry.tEnd < m_tWake) {
                    m_tWake = stEntry.tEnd;
                }
            }
            if (m_tWake == Clock::time_point::max())
                m_cond.wait(lock);
            else
                m_cond.wait_until(lock, m_tWake);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<uint64_t, stWatch> m_mapWatch;
    uint64_t m_ulLastTicket = 0;
    Clock::time_point m_tWake = Clock::time_point::max();
    bool m_bStarted = false;
};

} // namespace

UtilSocketDeadline::UtilSocketDeadline(int iFd, Clock::time_point tEnd)
{
    const int iOwnFd = iFd < 0 ? -1 : fcntl(iFd, F_DUPFD_CLOEXEC, 0);
    if (iOwnFd >= 0)
        m_ulTicket = SocketWatcher::Instance().Add(iOwnFd, tEnd);
}

UtilSocketDeadline::~UtilSocketDeadline()
{
    End();
}

bool UtilSocketDeadline::End()
{
    if (m_ulTicket != 0) {
        m_bFired = SocketWatcher::Instance().Remove(m_ulTicket);
        m_ulTicket = 0;
    }
    return m_bFired;
}
