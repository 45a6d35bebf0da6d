#include "UtilCupsClient.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
const char* const c_szProgressAttributes[] = {"printer-state", "printer-state-reasons", "printer-state-message"};
const char* const c_szSubscriptionAttributes[] = {"notify-subscription-id", "notify-recipient-uri",
                                                  "notify-user-data", "notify-subscriber-user-name"};
// The URI that names the server itself (subscriptions of the whole server).
const char c_szServerUri[] = "ipp://localhost/";
const char c_szDbusRecipient[] = "dbus://";

// libcups calls this whenever a wait step passes without data: go on
// waiting until the deadline, then give the request up.
int continue_until_deadline(http_t*, void* pData)
{
    auto* pDeadline = static_cast<stCupsDeadline*>(pData);
    if (std::chrono::steady_clock::now() < pDeadline->tEnd)
        return 1;
    pDeadline->bExpired = true;
    return 0;
}

// Writing to a connection that cupsd closed (it restarted) raises SIGPIPE,
// which would end the service. libcups ignores it for the whole process
// when it makes a connection (httpInitialize); the connecting thread blocks
// it too, once, so that the write fails with EPIPE like any lost
// connection whatever else changes the process's disposition meanwhile.
void block_sigpipe_in_thread()
{
    thread_local bool s_bBlocked = false;
    if (s_bBlocked)
        return;
    sigset_t setPipe;
    sigemptyset(&setPipe);
    sigaddset(&setPipe, SIGPIPE);
    s_bBlocked = pthread_sigmask(SIG_BLOCK, &setPipe, nullptr) == 0;
}

// Reads an IPP message from a body read whole into memory.
struct stBodyReader
{
    const QByteArray* pBody;
    int iPos;
};

ssize_t read_body(void* pContext, ipp_uchar_t* pBuffer, size_t uLength)
{
    auto* pReader = static_cast<stBodyReader*>(pContext);
    const size_t uLeft = static_cast<size_t>(pReader->pBody->size() - pReader->iPos);
    const size_t uCount = std::min(uLength, uLeft);
    std::memcpy(pBuffer, pReader->pBody->constData() + pReader->iPos, uCount);
    pReader->iPos += static_cast<int>(uCount);
    return static_cast<ssize_t>(uCount);
}

// A new request of the given operation naming the printer of baUri.
ipp_t* new_printer_request(ipp_op_t enOp, const QByteArray& baUri, const char* const* pszAttributes, int iCount)
{
    ipp_t* pRequest = ippNewRequest(enOp);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, baUri.constData());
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

// The strings of a keyword or name attribute, in order.
QStringList read_strings(ipp_attribute_t* pAttr)
{
    QStringList listValues;
    for (int i = 0; pAttr != nullptr && i < ippGetCount(pAttr); ++i)
        listValues << QString::fromUtf8(ippGetString(pAttr, i, nullptr));
    return listValues;
}

// A request to the server as a whole (printer-uri ipp://localhost/).
ipp_t* new_server_request(ipp_op_t enOp)
{
    ipp_t* pRequest = ippNewRequest(enOp);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, c_szServerUri);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return pRequest;
}

// The events of a Get-Notifications response, one per event group.
void read_events(ipp_t* pResponse, QList<stCupsEvent>& listEvents)
{
    stCupsEvent stEvent;
    bool bInEvent = false;
    const auto fnFlush = [&] {
        if (bInEvent && stEvent.iSequence > 0)
            listEvents.append(stEvent);
        stEvent = stCupsEvent();
        bInEvent = false;
    };
    for (ipp_attribute_t* pAttr = ippFirstAttribute(pResponse); pAttr != nullptr;
         pAttr = ippNextAttribute(pResponse)) {
        const char* szName = ippGetName(pAttr);
        if (szName == nullptr) {
            fnFlush();
            continue;
        }
        if (ippGetGroupTag(pAttr) != IPP_TAG_EVENT_NOTIFICATION)
            continue;
        bInEvent = true;
        const QByteArray baName(szName);
        if (baName == "notify-sequence-number" && ippGetValueTag(pAttr) == IPP_TAG_INTEGER)
            stEvent.iSequence = ippGetInteger(pAttr, 0);
        else if (baName == "notify-subscribed-event" && ippGetValueTag(pAttr) == IPP_TAG_KEYWORD)
            stEvent.baEvent = ippGetString(pAttr, 0, nullptr);
        else if (baName == "printer-name" && ippGetValueTag(pAttr) == IPP_TAG_NAME)
            stEvent.strPrinter = QString::fromUtf8(ippGetString(pAttr, 0, nullptr));
        else if (baName == "notify-job-id" && ippGetValueTag(pAttr) == IPP_TAG_INTEGER)
            stEvent.iJobId = ippGetInteger(pAttr, 0);
    }
    fnFlush();
}

// One subscription group of a Get-Subscriptions response.
struct stSubscriptionSeen
{
    int iId = 0;
    QByteArray baRecipient;
    QByteArray baUserData;
    QByteArray baOwner;
};

void read_subscriptions(ipp_t* pResponse, QList<stSubscriptionSeen>& listSeen)
{
    stSubscriptionSeen stSub;
    bool bInSub = false;
    const auto fnFlush = [&] {
        if (bInSub && stSub.iId > 0)
            listSeen.append(stSub);
        stSub = stSubscriptionSeen();
        bInSub = false;
    };
    for (ipp_attribute_t* pAttr = ippFirstAttribute(pResponse); pAttr != nullptr;
         pAttr = ippNextAttribute(pResponse)) {
        const char* szName = ippGetName(pAttr);
        if (szName == nullptr) {
            fnFlush();
            continue;
        }
        if (ippGetGroupTag(pAttr) != IPP_TAG_SUBSCRIPTION)
            continue;
        bInSub = true;
        const QByteArray baName(szName);
        if (baName == "notify-subscription-id" && ippGetValueTag(pAttr) == IPP_TAG_INTEGER) {
            stSub.iId = ippGetInteger(pAttr, 0);
        } else if (baName == "notify-recipient-uri") {
            stSub.baRecipient = ippGetString(pAttr, 0, nullptr);
        } else if (baName == "notify-subscriber-user-name") {
            stSub.baOwner = ippGetString(pAttr, 0, nullptr);
        } else if (baName == "notify-user-data" && ippGetValueTag(pAttr) == IPP_TAG_STRING) {
            int iLen = 0;
            const void* pData = ippGetOctetString(pAttr, 0, &iLen);
            stSub.baUserData = QByteArray(static_cast<const char*>(pData), iLen);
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

// The printer URI of strQueue, assembled once for the queue the worker serves.
const QByteArray& UtilCupsClient::PrinterUri(const QString& strQueue)
{
    if (m_baUri.isEmpty() || strQueue != m_strUriQueue) {
        m_strUriQueue = strQueue;
        m_baUri = CupsPrinterUri(strQueue).toUtf8();
    }
    return m_baUri;
}

UtilCupsClient::UtilCupsClient(int iLimitMs)
    : m_iLimitMs(iLimitMs)
{
}

// The request's own limit, cut at the end set with LimitUntil. A wait
// looks at its deadline once per wait step, so it may end up to a step
// late: a capped request's deadline lies a step before the cap.
UtilCupsClient::Clock::time_point UtilCupsClient::RequestDeadline() const
{
    const Clock::time_point tLimit = Clock::now() + std::chrono::milliseconds(m_iLimitMs);
    if (!m_bCapped)
        return tLimit;
    const auto msStep = std::chrono::milliseconds(static_cast<int>(c_dWaitStepSeconds * 1000));
    return std::min(tLimit, m_tCap - msStep);
}

void UtilCupsClient::LimitUntil(Clock::time_point tCap)
{
    m_tCap = tCap;
    m_bCapped = true;
}

void UtilCupsClient::ClearLimit()
{
    m_bCapped = false;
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
    block_sigpipe_in_thread();
    m_pHttp = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                           static_cast<int>(msLeft), nullptr);
    if (m_pHttp != nullptr) {
        // Set once: every wait of the connection looks at the deadline of
        // the request under way.
        httpSetTimeout(m_pHttp, c_dWaitStepSeconds, continue_until_deadline, &m_stDeadline);
        return enCupsAnswered;
    }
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
    std::unique_ptr<ipp_t, decltype(&ippDelete)> ptrRequest(pRequest, &ippDelete);
    enCupsOutcome enConnect = Connect(tDeadline);
    if (enConnect != enCupsAnswered)
        return enConnect;
    m_stDeadline = stCupsDeadline{tDeadline, false};
    ipp_t* pResponse = nullptr;
    enExchange enDone = Exchange(ptrRequest.get(), &pResponse);
    if (enDone == enExchangeNotSent && Clock::now() < tDeadline) {
        // cupsd closed the kept connection meanwhile (it restarted, or the
        // connection was idle too long): once more on a new one.
        Close();
        enConnect = Connect(tDeadline);
        if (enConnect != enCupsAnswered)
            return enConnect;
        enDone = Exchange(ptrRequest.get(), &pResponse);
    }
    if (enDone == enExchangeNeedsLibcups) {
        // Authentication, encryption or anything else but a plain answer:
        // libcups' full request deals with it as CUPS's own tools do.
        pResponse = cupsDoRequest(m_pHttp, ptrRequest.release(), "/");
    }
    if (pResponse != nullptr) {
        *ppResponse = pResponse;
        return enCupsAnswered;
    }
    Close();
    if (m_stDeadline.bExpired || Clock::now() >= tDeadline)
        return enCupsTimedOut;
    return enCupsUnreachable;
}

// One request on the open connection, its answer read whole and decoded
// from memory. libcups' cupsDoRequest first waits for cupsd's "100
// Continue" and then reads the answer in pieces of a few bytes (tag, name
// length, name, value length, value), with a wait and a read of its own
// for each piece whenever the body has not arrived with the header; for
// the short requests of a status worker that was most of its cost. The
// request stays the caller's.
UtilCupsClient::enExchange UtilCupsClient::Exchange(ipp_t* pRequest, ipp_t** ppResponse)
{
    *ppResponse = nullptr;
    if (httpGetState(m_pHttp) != HTTP_STATE_WAITING)
        return enExchangeNotSent;
    httpClearFields(m_pHttp);
    httpSetField(m_pHttp, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    httpSetLength(m_pHttp, ippLength(pRequest));
    if (httpPost(m_pHttp, "/") != 0)
        return enExchangeNotSent;
    ippSetState(pRequest, IPP_STATE_IDLE);
    ipp_state_t enState = IPP_STATE_IDLE;
    do {
        enState = ippWrite(m_pHttp, pRequest);
    } while (enState != IPP_STATE_DATA && enState != IPP_STATE_ERROR);
    if (enState == IPP_STATE_ERROR)
        return enExchangeFailed;
    http_status_t enStatus = HTTP_STATUS_CONTINUE;
    do {
        enStatus = httpUpdate(m_pHttp);
    } while (enStatus == HTTP_STATUS_CONTINUE);
    if (enStatus == HTTP_STATUS_ERROR)
        return enExchangeFailed;
    if (enStatus != HTTP_STATUS_OK) {
        httpFlush(m_pHttp);
        return enExchangeNeedsLibcups;
    }
    QByteArray baBody;
    char achChunk[4096];
    ssize_t llRead = 0;
    while ((llRead = httpRead2(m_pHttp, achChunk, sizeof(achChunk))) > 0)
        baBody.append(achChunk, static_cast<int>(llRead));
    if (llRead < 0 || httpGetState(m_pHttp) != HTTP_STATE_WAITING)
        return enExchangeFailed;
    stBodyReader stReader{&baBody, 0};
    ipp_t* pResponse = ippNew();
    do {
        enState = ippReadIO(&stReader, read_body, 1, nullptr, pResponse);
    } while (enState != IPP_STATE_DATA && enState != IPP_STATE_ERROR);
    if (enState == IPP_STATE_ERROR) {
        ippDelete(pResponse);
        return enExchangeFailed;
    }
    *ppResponse = pResponse;
    return enExchangeAnswered;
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
    const Clock::time_point tDeadline = RequestDeadline();
    const QByteArray baUri = PrinterUri(strQueue);
    ipp_t* pRequest = new_printer_request(IPP_OP_GET_JOBS, baUri, c_szJobAttributes, 4);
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
        const enCupsOutcome enJob = GetJobAttributes(baUri, iJobId, tDeadline, listJobs);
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
enCupsOutcome UtilCupsClient::GetJobAttributes(const QByteArray& baUri, int iJobId, Clock::time_point tDeadline,
                                               QList<stCupsJob>& listJobs)
{
    ipp_t* pRequest = new_printer_request(IPP_OP_GET_JOB_ATTRIBUTES, baUri, c_szJobAttributes, 4);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", iJobId);
    const enCupsOutcome enOut =
        Ask(pRequest, tDeadline, [&listJobs](ipp_t* pResponse) { read_jobs(pResponse, listJobs); });
    return enOut == enCupsRefused ? enCupsAnswered : enOut; // e.g. gone from the history: nothing to add
}

enCupsOutcome UtilCupsClient::GetPrinterState(const QString& strQueue, int& iState)
{
    iState = 0;
    const Clock::time_point tDeadline = RequestDeadline();
    ipp_t* pRequest = new_printer_request(IPP_OP_GET_PRINTER_ATTRIBUTES, PrinterUri(strQueue),
                                          c_szPrinterAttributes, 1);
    return Ask(pRequest, tDeadline, [&iState](ipp_t* pResponse) {
        ipp_attribute_t* pAttr = ippFindAttribute(pResponse, "printer-state", IPP_TAG_ENUM);
        if (pAttr != nullptr)
            iState = ippGetInteger(pAttr, 0);
    });
}

enCupsOutcome UtilCupsClient::GetPrinterProgress(const QString& strQueue, stCupsPrinterProgress& stProgress)
{
    stProgress = stCupsPrinterProgress();
    const Clock::time_point tDeadline = RequestDeadline();
    ipp_t* pRequest = new_printer_request(IPP_OP_GET_PRINTER_ATTRIBUTES, PrinterUri(strQueue),
                                          c_szProgressAttributes, 3);
    return Ask(pRequest, tDeadline, [&stProgress](ipp_t* pResponse) {
        ipp_attribute_t* pAttr = ippFindAttribute(pResponse, "printer-state", IPP_TAG_ENUM);
        if (pAttr != nullptr)
            stProgress.iState = ippGetInteger(pAttr, 0);
        stProgress.listReasons = read_strings(ippFindAttribute(pResponse, "printer-state-reasons", IPP_TAG_KEYWORD));
        pAttr = ippFindAttribute(pResponse, "printer-state-message", IPP_TAG_TEXT);
        if (pAttr != nullptr)
            stProgress.strMessage = QString::fromUtf8(ippGetString(pAttr, 0, nullptr));
    });
}

// A server request with the client's time limit.
enCupsOutcome UtilCupsClient::AskServer(ipp_t* pRequest, const std::function<void(ipp_t*)>& fnRead)
{
    const Clock::time_point tDeadline = RequestDeadline();
    return Ask(pRequest, tDeadline, fnRead);
}

enCupsOutcome UtilCupsClient::CreateDbusSubscription(const QList<QByteArray>& listEvents, const QByteArray& baTag,
                                                     int iLeaseS, int& iSubId)
{
    iSubId = 0;
    ipp_t* pRequest = new_server_request(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    ippAddString(pRequest, IPP_TAG_SUBSCRIPTION, IPP_TAG_URI, "notify-recipient-uri", nullptr, c_szDbusRecipient);
    ipp_attribute_t* pEvents = ippAddStrings(pRequest, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                                             listEvents.size(), nullptr, nullptr);
    for (int i = 0; i < listEvents.size(); ++i)
        ippSetString(pRequest, &pEvents, i, listEvents.at(i).constData());
    ippAddInteger(pRequest, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", iLeaseS);
    ippAddOctetString(pRequest, IPP_TAG_SUBSCRIPTION, "notify-user-data", baTag.constData(), baTag.size());
    return AskServer(pRequest, [&iSubId](ipp_t* pResponse) {
        ipp_attribute_t* pAttr = ippFindAttribute(pResponse, "notify-subscription-id", IPP_TAG_INTEGER);
        if (pAttr != nullptr)
            iSubId = ippGetInteger(pAttr, 0);
    });
}

enCupsOutcome UtilCupsClient::GetTaggedSubscriptions(const QByteArray& baTag, QList<int>& listIds)
{
    listIds.clear();
    ipp_t* pRequest = new_server_request(IPP_OP_GET_SUBSCRIPTIONS);
    ippAddBoolean(pRequest, IPP_TAG_OPERATION, "my-subscriptions", 1);
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr,
                  c_szSubscriptionAttributes);
    QList<stSubscriptionSeen> listSeen;
    const enCupsOutcome enOut =
        AskServer(pRequest, [&listSeen](ipp_t* pResponse) { read_subscriptions(pResponse, listSeen); });
    const QByteArray baUser(cupsUser());
    for (const stSubscriptionSeen& stSub : listSeen) {
        if (stSub.baRecipient == c_szDbusRecipient && stSub.baUserData == baTag && stSub.baOwner == baUser)
            listIds.append(stSub.iId);
    }
    // cupsd answers "not found" when there is no subscription at all.
    return enOut == enCupsRefused ? enCupsAnswered : enOut;
}

enCupsOutcome UtilCupsClient::CancelSubscription(int iSubId)
{
    ipp_t* pRequest = new_server_request(IPP_OP_CANCEL_SUBSCRIPTION);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", iSubId);
    return AskServer(pRequest, [](ipp_t*) {});
}

enCupsOutcome UtilCupsClient::RenewSubscription(int iSubId, int iLeaseS)
{
    ipp_t* pRequest = new_server_request(IPP_OP_RENEW_SUBSCRIPTION);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", iSubId);
    ippAddInteger(pRequest, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", iLeaseS);
    return AskServer(pRequest, [](ipp_t*) {});
}

enCupsOutcome UtilCupsClient::GetNotifications(int iSubId, int iFromSequence, QList<stCupsEvent>& listEvents)
{
    listEvents.clear();
    ipp_t* pRequest = new_server_request(IPP_OP_GET_NOTIFICATIONS);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", iSubId);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", iFromSequence);
    return AskServer(pRequest, [&listEvents](ipp_t* pResponse) { read_events(pResponse, listEvents); });
}

enCupsOutcome UtilCupsClient::HasFinishedJobFrom(const QString& strQueue, int iFirstJobId, bool& bFound)
{
    bFound = false;
    const Clock::time_point tDeadline = RequestDeadline();
    const char* const szAttributes[] = {"job-id"};
    ipp_t* pRequest = new_printer_request(IPP_OP_GET_JOBS, PrinterUri(strQueue), szAttributes, 1);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "completed");
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "first-job-id", iFirstJobId);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", 1);
    return Ask(pRequest, tDeadline, [&bFound, iFirstJobId](ipp_t* pResponse) {
        QList<stCupsJob> listJobs;
        read_jobs(pResponse, listJobs);
        bFound = std::any_of(listJobs.cbegin(), listJobs.cend(),
                             [iFirstJobId](const stCupsJob& stJob) { return stJob.iJobId >= iFirstJobId; });
    });
}
