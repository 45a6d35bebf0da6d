// Watches a running printer-monitor for a while without starting any
// process of its own, for bench/monitor-footprint:
//
//   bench_monitor_sample PID SECONDS CFG_DIR [CUPSD_PID]
//
// Prints one "name value" line per figure: the service's own CPU time and
// that of the children it waited for during the window (ms), cupsd's own
// CPU time over the same window when its PID is given, the job listings
// and printing tests it ran through lpstat (counted as creations of their
// scratch files "printjob_N.tmp" and "printer_N.tmp" in CFG_DIR; none when
// it asks cupsd directly), the times its threads were woken (voluntary
// context switches of all its threads), its thread count at
// the start and end of the window, the range of its descriptor count over
// the first and the last 5 s (sampled every 250 ms), its peak resident
// memory (VmHWM, kB) at the end and how its resident memory then divides
// into anonymous memory (heap, stacks, library data written to) and pages
// of mapped files (mostly the code and read-only data of the libraries).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

QByteArray read_proc(const QByteArray& baPid, const char* szFile)
{
    QFile file("/proc/" + baPid + "/" + szFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// utime, stime, cutime, cstime in clock ticks (fields 14-17 of stat).
bool cpu_ticks(const QByteArray& baPid, long long allTicks[4])
{
    const QByteArray baStat = read_proc(baPid, "stat");
    const int iEnd = baStat.lastIndexOf(')');
    if (iEnd < 0)
        return false;
    // Fields from the third (state) on, after the command name.
    const QList<QByteArray> listFields = baStat.mid(iEnd + 2).split(' ');
    if (listFields.size() < 15)
        return false;
    for (int i = 0; i < 4; ++i)
        allTicks[i] = listFields.at(11 + i).toLongLong();
    return true;
}

// The number after "Name:" in /proc/PID/status.
long long status_value(const QByteArray& baPid, const char* szName)
{
    const QByteArray baKey = QByteArray(szName) + ":";
    for (const QByteArray& baLine : read_proc(baPid, "status").split('\n')) {
        if (baLine.startsWith(baKey))
            return baLine.mid(baKey.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Smallest and largest of a series of counts.
struct stRange
{
    long long llMin = -1;
    long long llMax = -1;
    void Add(long long llValue)
    {
        llMin = llMin < 0 ? llValue : std::min(llMin, llValue);
        llMax = std::max(llMax, llValue);
    }
};

// Voluntary context switches of all the process's threads: each is a
// thread going to sleep and being woken again. (Involuntary ones are
// preemptions of a running thread, which depend on the machine's load.)
long long wakeups(const QByteArray& baPid)
{
    long long llSum = 0;
    const QDir dirTasks("/proc/" + baPid + "/task");
    for (const QString& strTask : dirTasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray baTask = baPid + "/task/" + strTask.toLatin1();
        llSum += std::max(0LL, status_value(baTask, "voluntary_ctxt_switches"));
    }
    return llSum;
}

long long fd_count(const QByteArray& baPid)
{
    return QDir("/proc/" + baPid + "/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

} // namespace

int main(int argc, char* argv[])
{
    if ((argc != 4 && argc != 5) || std::atoi(argv[1]) <= 0 || std::atoi(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: bench_monitor_sample PID SECONDS CFG_DIR [CUPSD_PID]\n");
        return 2;
    }
    const QByteArray baPid(argv[1]);
    const QByteArray baCupsd(argc == 5 ? argv[4] : "");
    long long allCupsdStart[4] = {};
    long long allCupsdEnd[4] = {};
    const bool bCupsd = !baCupsd.isEmpty() && cpu_ticks(baCupsd, allCupsdStart);
    const int iSeconds = std::atoi(argv[2]);
    const int iNotify = inotify_init1(IN_CLOEXEC);
    if (iNotify < 0 || inotify_add_watch(iNotify, argv[3], IN_CREATE) < 0) {
        std::fprintf(stderr, "bench_monitor_sample: cannot watch %s\n", argv[3]);
        return 1;
    }
    long long allStart[4] = {};
    long long allEnd[4] = {};
    if (!cpu_ticks(baPid, allStart)) {
        std::fprintf(stderr, "bench_monitor_sample: no process %s\n", argv[1]);
        return 1;
    }
    const long long llThreadsStart = status_value(baPid, "Threads");
    const long long llWakeupsStart = wakeups(baPid);

    long long llListings = 0;
    long long llTests = 0;
    const Clock::time_point tpStart = Clock::now();
    const Clock::time_point tpEnd = tpStart + std::chrono::seconds(iSeconds);
    // Descriptors come and go with each command (the scratch file, the
    // child's process descriptor, a socket during a query): their range
    // over the first and the last 5 s tells growth from traffic.
    stRange stFdsFirst;
    stRange stFdsLast;
    Clock::time_point tpNextSample = tpStart;
    alignas(inotify_event) char buf[16384];
    for (;;) {
        const Clock::time_point tpNow = Clock::now();
        if (tpNow >= tpEnd)
            break;
        if (tpNow >= tpNextSample) {
            const long long llFds = fd_count(baPid);
            if (tpNow - tpStart < std::chrono::seconds(5))
                stFdsFirst.Add(llFds);
            if (tpEnd - tpNow <= std::chrono::seconds(5))
                stFdsLast.Add(llFds);
            tpNextSample = tpNow + std::chrono::milliseconds(250);
        }
        const auto msLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::min(tpEnd, tpNextSample) - Clock::now()).count();
        pollfd stPoll = {iNotify, POLLIN, 0};
        if (poll(&stPoll, 1, static_cast<int>(std::max<long long>(msLeft, 1))) <= 0)
            continue;
        const ssize_t lLen = read(iNotify, buf, sizeof buf);
        for (ssize_t lPos = 0; lPos < lLen;) {
            const inotify_event* pEvent = reinterpret_cast<const inotify_event*>(buf + lPos);
            if (pEvent->len > 0) {
                const QByteArray baName(pEvent->name);
                if (baName.startsWith("printjob_"))
                    ++llListings;
                else if (baName.startsWith("printer_"))
                    ++llTests;
            }
            lPos += static_cast<ssize_t>(sizeof(inotify_event)) + pEvent->len;
        }
    }
    if (!cpu_ticks(baPid, allEnd)) {
        std::fprintf(stderr, "bench_monitor_sample: process %s ended during the window\n", argv[1]);
        return 1;
    }
    const long long llWakeups = wakeups(baPid) - llWakeupsStart;
    if (bCupsd)
        cpu_ticks(baCupsd, allCupsdEnd);
    const long long llTick = sysconf(_SC_CLK_TCK);
    const auto ms = [llTick](long long llTicks) { return llTicks * 1000 / llTick; };
    std::printf("own_user_ms %lld\nown_sys_ms %lld\n", ms(allEnd[0] - allStart[0]), ms(allEnd[1] - allStart[1]));
    std::printf("child_user_ms %lld\nchild_sys_ms %lld\n", ms(allEnd[2] - allStart[2]), ms(allEnd[3] - allStart[3]));
    std::printf("cupsd_ms %lld\n", bCupsd ? ms(allCupsdEnd[0] + allCupsdEnd[1] - allCupsdStart[0] - allCupsdStart[1]) : 0);
    std::printf("listings %lld\nprinting_tests %lld\nwakeups %lld\n", llListings, llTests, llWakeups);
    std::printf("threads_start %lld\nthreads_end %lld\n", llThreadsStart, status_value(baPid, "Threads"));
    std::printf("fds_start %lld-%lld\nfds_end %lld-%lld\n", stFdsFirst.llMin, stFdsFirst.llMax, stFdsLast.llMin,
                stFdsLast.llMax);
    std::printf("peak_rss_kb %lld\n", status_value(baPid, "VmHWM"));
    std::printf("rss_anon_kb %lld\nrss_file_kb %lld\n", status_value(baPid, "RssAnon"), status_value(baPid, "RssFile"));
    close(iNotify);
    return 0;
}
