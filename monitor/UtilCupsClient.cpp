#include "UtilCupsClient.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <pthread.h>

namespace {

// How often a wait inside libcups looks at the request's deadline.
constexpr double c_dWaitStepSeconds = 0.25;

const char* const c_szJobAttributes[] = {"job-id", "job-state", "job-state-reasons", "job-printer-state-message"};
const char* const c_szPrinterAttributes[] = {"printer-state"};

// Holds the request's deadline for libcups' wait callback.
struct stDeadline
{
    std::chrono::steady_clock::time_point tEnd;
    bool bExpired = false;
};

// libcups calls this whenever a wait step passes without data: go on
// waiting until the deadline, then give the request up.
int continue_until_deadline(http_t*, void* pData)
{
    auto* pDeadline = static_cast<stDeadline*>(pData);
    if (std::chrono::steady_clock::now() < pDeadline->tEnd)
        return 1;
    pDeadline->bExpired = true;
    return 0;
}

// Writing to a connection that cupsd closed (it restarted) raises SIGPIPE,
// which would end the service. It is blocked in this thread for the length
// of a request, and one raised meanwhile is taken off before the old mask
// returns; the write itself then fails with EPIPE like any lost connection.
class SigPipeBlock
{
public:
    SigPipeBlock()
    {
        sigemptyset(&m_setPipe);
        sigaddset(&m_setPipe, SIGPIPE);
        sigpending(&m_setPending);
        m_bWasPending = sigismember(&m_setPending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_setPipe, &m_setOld);
    }
    ~SigPipeBlock()
    {
        sigset_t setNow;
        sigpending(&setNow);
        if (!m_bWasPending && sigismember(&setNow, SIGPIPE) == 1) {
            const timespec tsZero = {0, 0};
            sigtimedwait(&m_setPipe, nullptr, &tsZero);
        }
        pthread_sigmask(SIG_SETMASK, &m_setOld, nullptr);
    }
    SigPipeBlock(const SigPipeBlock&) = delete;
    SigPipeBlock& operator=(const SigPipeBlock&) = delete;

private:
    sigset_t m_setPipe;
    sigset_t m_setPending;
    sigset_t m_setOld;
    bool m_bWasPending = false;
};

// A new request of the given operation naming the printer of strUri.
ipp_t* new_printer_request(ipp_op_t enOp, const QString& strUri, const char* const* pszAttributes, int iCount)
{
    ipp_t* pRequest = ippNewRequest(enOp);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, strUri.toUtf8().constData());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", iCount, nullptr,
                  pszAttributes);
    return pRequest;
}

// The jobs of a response, one per job group that carries a job id.
void read_jobs(ipp_t* pResponse, QList<stCupsJob>& listJobs)
{
    stCupsJob stJob;
    bool bInJob = false;
    const auto fnFlush = [&] {
        if (bInJob && stJob.iJobId > 0)
            listJobs.append(stJob);
        stJob = stCupsJob();
        bInJob = false;
    };
    for (ipp_attribute_t* pAttr = ippFirstAttribute(pResponse); pAttr != nullptr;
         pAttr = ippNextAttribute(pResponse)) {
        const char* szName = ippGetName(pAttr);
        if (szName == nullptr) {
            fnFlush(); // a separator between two job groups
            continue;
        }
        if (ippGetGroupTag(pAttr) != IPP_TAG_JOB)
            continue;
        bInJob = true;
        const QByteArray baName(szName);
        if (baName == "job-id" && ippGetValueTag(pAttr) == IPP_TAG_INTEGER) {
            stJob.iJobId = ippGetInteger(pAttr, 0);
        } else if (baName == "job-state" && ippGetValueTag(pAttr) == IPP_TAG_ENUM) {
            stJob.iJobState = ippGetInteger(pAttr, 0);
        } else if (baName == "job-state-reasons") {
            for (int i = 0; i < ippGetCount(pAttr); ++i)
                stJob.listReasons << QString::fromUtf8(ippGetString(pAttr, i, nullptr));
        } else if (baName == "job-printer-state-message") {
            stJob.strPrinterMessage = QString::fromUtf8(ippGetString(pAttr, 0, nullptr));
        }
    }
    fnFlush();
}

} // namespace

QString CupsPrinterUri(const QString& strQueue)
{
    char szUri[HTTP_MAX_URI] = {};
    httpAssembleURIf(HTTP_URI_CODING_ALL, szUri, sizeof(szUri), "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", strQueue.toUtf8().constData());
    return QString::fromUtf8(szUri);
}

UtilCupsClient::UtilCupsClient(int iLimitMs)
    : m_iLimitMs(iLimitMs)
{
}

UtilCupsClient::~UtilCupsClient()
{
    Close();
}

// Opens the connection unless one is open; the connect has the rest of the
// request's time.
enCupsOutcome UtilCupsClient::Connect(Clock::time_point tDeadline)
{
    if (m_pHttp != nullptr)
        return enCupsAnswered;
    const auto msLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - Clock::now()).count();
    if (msLeft <= 0)
        return enCupsTimedOut;
    // libcups picks the server once per thread and keeps it: with no
    // CUPS_SERVER or client.conf, the local socket when it exists, else
    // "localhost". A worker that first asked while cupsd was not running
    // (not started yet, or restarting) would ask localhost for good, where
    // a cupsd that listens on its socket alone never answers. Forgetting the
    // choice makes every connect look again, as a new CUPS tool would.
    cupsSetServer(nullptr);
    errno = 0;
    m_pHttp = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                           static_cast<int>(msLeft), nullptr);
    if (m_pHttp != nullptr)
        return enCupsAnswered;
    // A cupsd that is there but accepts nothing (frozen, its backlog full)
    // is not the same as one that is not running.
    const bool bBusy = errno == EAGAIN || errno == ETIMEDOUT || errno == EINPROGRESS;
    return bBusy || Clock::now() >= tDeadline ? enCupsTimedOut : enCupsUnreachable;
}

void UtilCupsClient::Close()
{
    if (m_pHttp != nullptr)
        httpClose(m_pHttp);
    m_pHttp = nullptr;
}

// Sends one request (consumed) and waits for its answer until tDeadline.
// Any failure closes the connection: a late answer must not be read as
// the next request's.
enCupsOutcome UtilCupsClient::Send(ipp_t* pRequest, Clock::time_point tDeadline, ipp_t** ppResponse)
{
    *ppResponse = nullptr;
    SigPipeBlock sigBlock;
    const enCupsOutcome enConnect = Connect(tDeadline);
    if (enConnect != enCupsAnswered) {
        ippDelete(pRequest);
        return enConnect;
    }
    stDeadline stEnd{tDeadline, false};
    httpSetTimeout(m_pHttp, c_dWaitStepSeconds, continue_until_deadline, &stEnd);
    ipp_t* pResponse = cupsDoRequest(m_pHttp, pRequest, "/");
    httpSetTimeout(m_pHttp, 0.0, nullptr, nullptr);
    if (pResponse != nullptr) {
        *ppResponse = pResponse;
        return enCupsAnswered;
    }
    Close();
    if (stEnd.bExpired || Clock::now() >= tDeadline)
        return enCupsTimedOut;
    return enCupsUnreachable;
}

// Sends the request (consumed); when cupsd answers with success, hands the
// response to fnRead. A response is freed in every case.
enCupsOutcome UtilCupsClient::Ask(ipp_t* pRequest, Clock::time_point tDeadline,
                                  const std::function<void(ipp_t*)>& fnRead)
{
    ipp_t* pResponse = nullptr;
    const enCupsOutcome enOut = Send(pRequest, tDeadline, &pResponse);
    if (enOut != enCupsAnswered)
        return enOut;
    const std::unique_ptr<ipp_t, decltype(&ippDelete)> ptrResponse(pResponse, &ippDelete);
    if (ippGetStatusCode(pResponse) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return enCupsRefused;
    fnRead(pResponse);
    return enCupsAnswered;
}

enCupsOutcome UtilCupsClient::GetJobs(const QString& strQueue, const QList<int>& listExtraIds,
                                      QList<stCupsJob>& listJobs)
{
    listJobs.clear();
    const Clock::time_point tDeadline = Clock::now() + std::chrono::milliseconds(m_iLimitMs);
    const QString strUri = CupsPrinterUri(strQueue);
    ipp_t* pRequest = new_printer_request(IPP_OP_GET_JOBS, strUri, c_szJobAttributes, 4);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    const enCupsOutcome enOut =
        Ask(pRequest, tDeadline, [&listJobs](ipp_t* pResponse) { read_jobs(pResponse, listJobs); });
    if (enOut != enCupsAnswered)
        return enOut;
    for (int iJobId : listExtraIds) {
        const bool bListed = std::any_of(listJobs.cbegin(), listJobs.cend(),
                                         [iJobId](const stCupsJob& stJob) { return stJob.iJobId == iJobId; });
        if (bListed)
            continue;
        const enCupsOutcome enJob = GetJobAttributes(strUri, iJobId, tDeadline, listJobs);
        if (enJob != enCupsAnswered) {
            listJobs.clear();
            return enJob;
        }
    }
    std::sort(listJobs.begin(), listJobs.end(),
              [](const stCupsJob& a, const stCupsJob& b) { return a.iJobId < b.iJobId; });
    return enCupsAnswered;
}

// One job by its id; a job cupsd no longer knows is simply not added.
enCupsOutcome UtilCupsClient::GetJobAttributes(const QString& strUri, int iJobId, Clock::time_point tDeadline,
                                               QList<stCupsJob>& listJobs)
{
    ipp_t* pRequest = new_printer_request(IPP_OP_GET_JOB_ATTRIBUTES, strUri, c_szJobAttributes, 4);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", iJobId);
    const enCupsOutcome enOut =
        Ask(pRequest, tDeadline, [&listJobs](ipp_t* pResponse) { read_jobs(pResponse, listJobs); });
    return enOut == enCupsRefused ? enCupsAnswered : enOut; // e.g. gone from the history: nothing to add
}

enCupsOutcome UtilCupsClient::GetPrinterState(const QString& strQueue, int& iState)
{
    iState = 0;
    const Clock::time_point tDeadline = Clock::now() + std::chrono::milliseconds(m_iLimitMs);
    ipp_t* pRequest = new_printer_request(IPP_OP_GET_PRINTER_ATTRIBUTES, CupsPrinterUri(strQueue),
                                          c_szPrinterAttributes, 1);
    return Ask(pRequest, tDeadline, [&iState](ipp_t* pResponse) {
        ipp_attribute_t* pAttr = ippFindAttribute(pResponse, "printer-state", IPP_TAG_ENUM);
        if (pAttr != nullptr)
            iState = ippGetInteger(pAttr, 0);
    });
}
