// What one request of a status worker costs, in the client and in cupsd:
// the printing test (Get-Printer-Attributes, printer-state) and the job
// check (Get-Jobs of an idle queue; the same with one job asked by its
// number, as while a job prints), through the worker's own CUPS client,
// against the same requests through plain cupsDoRequest on one connection.
// Kinds alternate in rounds, side by side in one run.
//
//   bench_cups_request [REQUESTS] [ROUNDS]
//
// Adds a queue to the sandbox's private cupsd, so it runs only inside the
// test sandbox started with --cups (bench/README.md shows the command).
// Defaults: 500 requests per kind and round, 6 rounds.
#include "UtilCupsClient.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <QStringList>

#include <cups/cups.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

extern const char c_szLogPrefix[];
const char c_szLogPrefix[] = "log_bench";

namespace {

using Clock = std::chrono::steady_clock;

const char c_szQueue[] = "BENCH_Q";

// CPU time of a process in ns (the scheduler's own account, not ticks).
long long process_cpu_ns(const QByteArray& baPid)
{
    QFile file("/proc/" + baPid + "/schedstat");
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(0).toLongLong();
}

// The process's CPU: the requesting thread's and that of the thread that
// ends overdue requests (the only other one).
long long client_cpu_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

struct stCost
{
    long long llClientNs = 0;
    long long llCupsdNs = 0;
    long long llWallNs = 0;
    long long llRequests = 0;
    int iFailed = 0;
};

// Runs fnRequest iCount times and adds what it cost to stTotal.
void measure(const QByteArray& baCupsd, int iCount, const std::function<bool()>& fnRequest, stCost& stTotal)
{
    const long long llCupsd0 = process_cpu_ns(baCupsd);
    const long long llClient0 = client_cpu_ns();
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < iCount; ++i) {
        if (!fnRequest())
            ++stTotal.iFailed;
    }
    stTotal.llWallNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    stTotal.llClientNs += client_cpu_ns() - llClient0;
    stTotal.llCupsdNs += process_cpu_ns(baCupsd) - llCupsd0;
    stTotal.llRequests += iCount;
}

// One request through plain libcups on the open connection pHttp.
bool plain_request(http_t* pHttp, ipp_op_t enOp, const char* const* pszAttributes, int iAttributes,
                   const char* szWhich, int iJobId)
{
    const QByteArray baUri = CupsPrinterUri(QString::fromLatin1(c_szQueue)).toUtf8();
    ipp_t* pRequest = ippNewRequest(enOp);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, baUri.constData());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", iAttributes, nullptr,
                  pszAttributes);
    if (szWhich != nullptr)
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, szWhich);
    if (iJobId > 0)
        ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", iJobId);
    ipp_t* pResponse = cupsDoRequest(pHttp, pRequest, "/");
    const bool bOk = pResponse != nullptr && ippGetStatusCode(pResponse) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    ippDelete(pResponse);
    return bOk;
}

int run_lpadmin(const QStringList& listArgs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start("lpadmin", listArgs);
    if (!process.waitForFinished(30000))
        return -1;
    return process.exitCode();
}

// The number of a job that stays in the queue (held), for the job check
// that asks for one job by its number.
int held_job()
{
    QProcess process;
    process.start("lp", {"-d", c_szQueue, "-H", "indefinite", "-o", "raw", "/etc/hostname"});
    if (!process.waitForFinished(30000))
        return -1;
    const QByteArray baOut = process.readAllStandardOutput(); // "request id is Q-1 (1 file(s))"
    const int iDash = baOut.indexOf('-');
    return iDash < 0 ? -1 : baOut.mid(iDash + 1).split(' ').value(0).toInt();
}

void print_row(const char* szKind, const stCost& stCost)
{
    const double dN = static_cast<double>(stCost.llRequests);
    std::printf("%-44s %9.1f %9.1f %9.1f %9.1f %7d\n", szKind, stCost.llClientNs / dN / 1000.0,
                stCost.llCupsdNs / dN / 1000.0, (stCost.llClientNs + stCost.llCupsdNs) / dN / 1000.0,
                stCost.llWallNs / dN / 1000.0, stCost.iFailed);
}

} // namespace

int main(int argc, char** argv)
{
    const char* szSandbox = std::getenv("VELQOR_SANDBOX_ROOT");
    const char* szCupsd = std::getenv("VELQOR_CUPSD_PID");
    if (szSandbox == nullptr || szCupsd == nullptr) {
        std::fprintf(stderr, "bench_cups_request: run it in the test sandbox with --cups\n");
        return 77;
    }
    const int iCount = argc > 1 ? std::atoi(argv[1]) : 500;
    const int iRounds = argc > 2 ? std::atoi(argv[2]) : 6;
    if (iCount <= 0 || iRounds <= 0) {
        std::fprintf(stderr, "usage: bench_cups_request [REQUESTS] [ROUNDS]\n");
        return 2;
    }
    // A queue whose printer never answers: its job would print for ever,
    // so the job is held instead and stays unfinished.
    if (run_lpadmin({"-p", c_szQueue, "-E", "-v", "socket://127.0.0.1:1"}) != 0) {
        std::fprintf(stderr, "bench_cups_request: lpadmin failed\n");
        return 1;
    }
    const int iJobId = held_job();
    if (iJobId <= 0) {
        std::fprintf(stderr, "bench_cups_request: lp failed\n");
        return 1;
    }
    const QByteArray baCupsd(szCupsd);
    const QString strQueue = QString::fromLatin1(c_szQueue);
    const int c_iLimitMs = 3000;
    UtilCupsClient client(c_iLimitMs);
    http_t* pHttp = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr);
    if (pHttp == nullptr) {
        std::fprintf(stderr, "bench_cups_request: no connection to cupsd\n");
        return 1;
    }
    const char* const aszPrinter[] = {"printer-state"};
    const char* const aszJob[] = {"job-id", "job-state", "job-state-reasons", "job-printer-state-message"};
    // The job check of a printing queue asks for the unfinished jobs and for
    // the job it saw printing; here that job is the held one, which the
    // first request lists already, so the check asks for one more, gone.
    const QList<int> listPrinting{iJobId + 1000};

    stCost stState, stJobs, stJobsPrinting, stPlainState, stPlainJobs;
    for (int iRound = 0; iRound < iRounds; ++iRound) {
        measure(baCupsd, iCount, [&] {
            int iState = 0;
            return client.GetPrinterState(strQueue, iState) == enCupsAnswered && iState > 0;
        }, stState);
        measure(baCupsd, iCount, [&] {
            return plain_request(pHttp, IPP_OP_GET_PRINTER_ATTRIBUTES, aszPrinter, 1, nullptr, 0);
        }, stPlainState);
        measure(baCupsd, iCount, [&] {
            QList<stCupsJob> listJobs;
            return client.GetJobs(strQueue, {}, listJobs) == enCupsAnswered && listJobs.size() == 1;
        }, stJobs);
        measure(baCupsd, iCount, [&] {
            return plain_request(pHttp, IPP_OP_GET_JOBS, aszJob, 4, "not-completed", 0);
        }, stPlainJobs);
        measure(baCupsd, iCount / 2, [&] {
            QList<stCupsJob> listJobs;
            return client.GetJobs(strQueue, listPrinting, listJobs) == enCupsAnswered && listJobs.size() == 1;
        }, stJobsPrinting);
    }
    httpClose(pHttp);

    std::printf("%d rounds of %d requests per kind, queue with one held job\n", iRounds, iCount);
    std::printf("%-44s %9s %9s %9s %9s %7s\n", "per request (us)", "client", "cupsd", "sum", "wall", "failed");
    print_row("printing test (worker's client)", stState);
    print_row("printing test (plain cupsDoRequest)", stPlainState);
    print_row("job check, idle (worker's client)", stJobs);
    print_row("job check, idle (plain cupsDoRequest)", stPlainJobs);
    print_row("job check, one job seen printing (worker's)", stJobsPrinting);
    std::printf("client: worker / plain: printing test %.2f, job check %.2f\n",
                static_cast<double>(stState.llClientNs) / static_cast<double>(stPlainState.llClientNs),
                static_cast<double>(stJobs.llClientNs) / static_cast<double>(stPlainJobs.llClientNs));
    const int iFailed = stState.iFailed + stJobs.iFailed + stJobsPrinting.iFailed + stPlainState.iFailed
        + stPlainJobs.iFailed;
    return iFailed == 0 ? 0 : 1;
}
