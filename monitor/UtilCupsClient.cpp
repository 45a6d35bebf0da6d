#include "UtilCupsClient.h"

#include "UtilSocketDeadline.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <pthread.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// How often a wait inside libcups looks at the request's deadline.
constexpr double c_dWaitStepSeconds = 0.25;

// The last status code of IPP's successful class.
constexpr int c_iIppSuccessLast = 0x00FF;

const char* const c_szJobAttributes[] = {"job-id", "job-state", "job-state-reasons", "job-printer-state-message"};
const char* const c_szPrinterAttributes[] = {"printer-state"};
const char* const c_szQueueAttributes[] = {"printer-name", "device-uri"};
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

// Waits until the socket has data or its end, at most until tEnd; true
// when the data is there, false when the stream ended (or broke) before any
// of it, or the time is up.
bool answer_begins(int iFd, std::chrono::steady_clock::time_point tEnd)
{
    for (;;) {
        const auto msLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now()).count();
        if (msLeft < 0)
            return false;
        pollfd stPoll = {iFd, POLLIN, 0};
        if (poll(&stPoll, 1, static_cast<int>(std::min<long long>(msLeft + 1, 60000))) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        char ch = 0;
        const ssize_t llPeek = recv(iFd, &ch, 1, MSG_PEEK | MSG_DONTWAIT);
        if (llPeek > 0)
            return true;
        if (llPeek == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
    }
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

// The groups of tag enTag in a response, in order, one record each: fnRead
// fills the group's record attribute by attribute (name, attribute), and
// the record is kept when fnKeep says so.
template <typename T, typename Read, typename Keep>
void read_groups(ipp_t* pResponse, ipp_tag_t enTag, QList<T>& listOut, Read fnRead, Keep fnKeep)
{
    T stRecord;
    bool bInGroup = false;
    const auto fnFlush = [&] {
        if (bInGroup && fnKeep(stRecord))
            listOut.append(stRecord);
        stRecord = T();
        bInGroup = false;
    };
    for (ipp_attribute_t* pAttr = ippFirstAttribute(pResponse); pAttr != nullptr;
         pAttr = ippNextAttribute(pResponse)) {
        const char* szName = ippGetName(pAttr);
        if (szName == nullptr) {
            fnFlush(); // a separator between two groups
            continue;
        }
        if (ippGetGroupTag(pAttr) != enTag)
            continue;
        bInGroup = true;
        fnRead(stRecord, QByteArray(szName), pAttr);
    }
    fnFlush();
}

// The jobs of a response, one per job group that carries a job id.
void read_jobs(ipp_t* pResponse, QList<stCupsJob>& listJobs)
{
    read_groups(
        pResponse, IPP_TAG_JOB, listJobs,
        [](stCupsJob& stJob, const QByteArray& baName, ipp_attribute_t* pAttr) {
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
        },
        [](const stCupsJob& stJob) { return stJob.iJobId > 0; });
}

// The queues of a CUPS-Get-Printers response, one per printer group that
// carries a name.
void read_queues(ipp_t* pResponse, QList<stCupsQueue>& listQueues)
{
    read_groups(
        pResponse, IPP_TAG_PRINTER, listQueues,
        [](stCupsQueue& stQueue, const QByteArray& baName, ipp_attribute_t* pAttr) {
            const char* szValue = ippGetString(pAttr, 0, nullptr);
            if (szValue == nullptr)
                return;
            if (baName == "printer-name")
                stQueue.strName = QString::fromUtf8(szValue);
            else if (baName == "device-uri")
                stQueue.strDeviceUri = QString::fromUtf8(szValue);
        },
        [](const stCupsQueue& stQueue) { return !stQueue.strName.isEmpty(); });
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
    read_groups(
        pResponse, IPP_TAG_EVENT_NOTIFICATION, listEvents,
        [](stCupsEvent& stEvent, const QByteArray& baName, ipp_attribute_t* pAttr) {
            if (baName == "notify-sequence-number" && ippGetValueTag(pAttr) == IPP_TAG_INTEGER)
                stEvent.iSequence = ippGetInteger(pAttr, 0);
            else if (baName == "notify-subscribed-event" && ippGetValueTag(pAttr) == IPP_TAG_KEYWORD)
                stEvent.baEvent = ippGetString(pAttr, 0, nullptr);
            else if (baName == "printer-name" && ippGetValueTag(pAttr) == IPP_TAG_NAME)
                stEvent.strPrinter = QString::fromUtf8(ippGetString(pAttr, 0, nullptr));
            else if (baName == "notify-job-id" && ippGetValueTag(pAttr) == IPP_TAG_INTEGER)
                stEvent.iJobId = ippGetInteger(pAttr, 0);
        },
        [](const stCupsEvent& stEvent) { return stEvent.iSequence > 0; });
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
    read_groups(
        pResponse, IPP_TAG_SUBSCRIPTION, listSeen,
        [](stSubscriptionSeen& stSub, const QByteArray& baName, ipp_attribute_t* pAttr) {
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
        },
        [](const stSubscriptionSeen& stSub) { return stSub.iId > 0; });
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

// The service asks nobody for a password: credentials that need one are
// not given (libcups would otherwise read one from a terminal).
static const char* no_password(const char*, http_t*, const char*, const char*, void*)
{
    return nullptr;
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
    cupsSetPasswordCB2(no_password, nullptr);
    errno = 0;
    block_sigpipe_in_thread();
    m_pHttp = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                           static_cast<int>(msLeft), nullptr);
    if (m_pHttp != nullptr) {
        m_iServed = 0;
        // Set once: every wait of the connection looks at the deadline of
        // the request under way.
        httpSetTimeout(m_pHttp, c_dWaitStepSeconds, continue_until_deadline, &m_stDeadline);
        const int iSpace = m_baAuth.indexOf(' ');
        if (iSpace > 0)
            httpSetAuthString(m_pHttp, m_baAuth.left(iSpace).constData(), m_baAuth.mid(iSpace + 1).constData());
        return m_bEncrypt ? Encrypt(tDeadline) : enCupsAnswered;
    }
    // A cupsd that is there but accepts nothing (frozen, its backlog full)
    // is not the same as one that is not running.
    const bool bBusy = errno == EAGAIN || errno == ETIMEDOUT || errno == EINPROGRESS;
    return bBusy || Clock::now() >= tDeadline ? enCupsTimedOut : enCupsUnreachable;
}

// Turns the new connection into an encrypted one (an upgrade request of its
// own), within the request's time.
enCupsOutcome UtilCupsClient::Encrypt(Clock::time_point tDeadline)
{
    m_stDeadline = stCupsDeadline{tDeadline, false};
    UtilSocketDeadline watch(httpGetFd(m_pHttp), tDeadline);
    const bool bEncrypted = httpEncryption(m_pHttp, HTTP_ENCRYPTION_REQUIRED) == 0;
    const bool bFired = watch.End();
    if (bEncrypted)
        return enCupsAnswered;
    Close();
    return bFired || Clock::now() >= tDeadline ? enCupsTimedOut : enCupsUnreachable;
}

void UtilCupsClient::Close()
{
    if (m_pHttp != nullptr)
        httpClose(m_pHttp);
    m_pHttp = nullptr;
}

// Works out credentials for the 401 just read, as CUPS's own tools do (the
// local peer credentials or certificate; never a password). They are kept
// and given on every later connection until cupsd refuses them.
bool UtilCupsClient::Authenticate()
{
    m_baAuth.clear();
    if (cupsDoAuthentication(m_pHttp, "POST", "/") != 0)
        return false;
    const char* szAuth = httpGetAuthString(m_pHttp);
    m_baAuth = szAuth != nullptr ? QByteArray(szAuth) : QByteArray();
    return !m_baAuth.isEmpty();
}

// Sends one request (consumed) and waits for its answer until tDeadline;
// the connection's socket is shut down at the deadline whatever libcups is
// doing then. A connection that served before and fails before any answer
// came (cupsd closed it meanwhile) is replaced once, as is one after a 401
// or 426 (with credentials or encryption). A request may thus reach cupsd
// twice when the first went out and no answer came: right for requests
// that only read; one that changes something must be one that cupsd may
// see twice. Any failure closes the connection: a
// late answer must not be read as the next request's.
enCupsOutcome UtilCupsClient::Send(ipp_t* pRequest, Clock::time_point tDeadline, ipp_t** ppResponse)
{
    *ppResponse = nullptr;
    std::unique_ptr<ipp_t, decltype(&ippDelete)> ptrRequest(pRequest, &ippDelete);
    bool bRetried = false;
    bool bFellBack = false;
    for (;;) {
        const enCupsOutcome enConnect = Connect(tDeadline);
        if (enConnect != enCupsAnswered)
            return enConnect;
        const bool bReused = m_iServed > 0;
        m_stDeadline = stCupsDeadline{tDeadline, false};
        UtilSocketDeadline watch(httpGetFd(m_pHttp), tDeadline);
        ipp_t* pResponse = nullptr;
        const enExchange enDone = Exchange(ptrRequest.get(), &pResponse);
        const bool bExpired = watch.End() || m_stDeadline.bExpired || Clock::now() >= tDeadline;
        switch (enDone) {
        case enExchangeAnswered:
            ++m_iServed;
            // The server closes its end after this answer.
            if (QByteArray(httpGetField(m_pHttp, HTTP_FIELD_CONNECTION)).toLower() == "close")
                Close();
            *ppResponse = pResponse;
            return enCupsAnswered;
        case enExchangeNoAnswer:
            Close();
            if (bReused && !bRetried && !bExpired) {
                bRetried = true;
                continue;
            }
            return bExpired ? enCupsTimedOut : enCupsUnreachable;
        case enExchangeUnauthorized:
            if (bFellBack || bExpired || !Authenticate()) {
                Close();
                return bExpired ? enCupsTimedOut : enCupsRefused;
            }
            bFellBack = true;
            Close();
            continue;
        case enExchangeUpgrade:
            Close();
            if (bFellBack || bExpired)
                return bExpired ? enCupsTimedOut : enCupsRefused;
            bFellBack = true;
            m_bEncrypt = true;
            continue;
        case enExchangeRefused:
            Close(); // the rest of the answer is not read
            return bExpired ? enCupsTimedOut : enCupsRefused;
        case enExchangeFailed:
            break;
        }
        Close();
        return bExpired ? enCupsTimedOut : enCupsUnreachable;
    }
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
        return enExchangeNoAnswer;
    httpClearFields(m_pHttp);
    httpSetField(m_pHttp, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    // Credentials cupsd accepted go with every request, as libcups sends them.
    if (const char* szAuth = httpGetAuthString(m_pHttp))
        httpSetField(m_pHttp, HTTP_FIELD_AUTHORIZATION, szAuth);
    httpSetLength(m_pHttp, ippLength(pRequest));
    if (httpPost(m_pHttp, "/") != 0)
        return enExchangeNoAnswer;
    ippSetState(pRequest, IPP_STATE_IDLE);
    ipp_state_t enState = IPP_STATE_IDLE;
    do {
        enState = ippWrite(m_pHttp, pRequest);
    } while (enState != IPP_STATE_DATA && enState != IPP_STATE_ERROR);
    if (enState == IPP_STATE_ERROR || httpFlushWrite(m_pHttp) < 0)
        return enExchangeNoAnswer;
    // Whether any of the answer comes: the end of the stream before its
    // first byte is a connection the server had closed.
    if (httpGetReady(m_pHttp) == 0 && !answer_begins(httpGetFd(m_pHttp), m_stDeadline.tEnd))
        return enExchangeNoAnswer;
    http_status_t enStatus = HTTP_STATUS_CONTINUE;
    do {
        enStatus = httpUpdate(m_pHttp);
    } while (enStatus == HTTP_STATUS_CONTINUE && Clock::now() < m_stDeadline.tEnd);
    switch (enStatus) {
    case HTTP_STATUS_CONTINUE: return enExchangeFailed; // interim answers until the deadline
    case HTTP_STATUS_OK: return ReadAnswer(ppResponse);
    case HTTP_STATUS_ERROR: return enExchangeFailed;
    case HTTP_STATUS_UNAUTHORIZED: return enExchangeUnauthorized;
    case HTTP_STATUS_UPGRADE_REQUIRED: return enExchangeUpgrade;
    default: return enExchangeRefused;
    }
}

// Reads the body of a successful answer, at most c_llCupsAnswerMax bytes
// (a larger declared length is refused before any of it is read), and
// decodes it.
UtilCupsClient::enExchange UtilCupsClient::ReadAnswer(ipp_t** ppResponse)
{
    const char* szLength = httpGetField(m_pHttp, HTTP_FIELD_CONTENT_LENGTH);
    const bool bDeclared = szLength != nullptr && szLength[0] != '\0';
    const long long llDeclared = bDeclared ? static_cast<long long>(httpGetLength2(m_pHttp)) : 0;
    if (llDeclared > c_llCupsAnswerMax)
        return enExchangeRefused;
    QByteArray baBody;
    baBody.reserve(static_cast<int>(llDeclared));
    char achChunk[4096];
    ssize_t llRead = 0;
    while ((llRead = httpRead2(m_pHttp, achChunk, sizeof(achChunk))) > 0) {
        if (baBody.size() + llRead > c_llCupsAnswerMax)
            return enExchangeRefused;
        baBody.append(achChunk, static_cast<int>(llRead));
    }
    if (llRead < 0 || httpGetState(m_pHttp) != HTTP_STATE_WAITING)
        return enExchangeFailed;
    stBodyReader stReader{&baBody, 0};
    ipp_t* pResponse = ippNew();
    ipp_state_t enState = IPP_STATE_IDLE;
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
    const ipp_status_t enStatus = ippGetStatusCode(pResponse);
    if (enStatus == IPP_STATUS_ERROR_NOT_FOUND)
        return enCupsNotFound;
    // Successful status codes are the whole class 0x0000-0x00FF.
    if (enStatus < IPP_STATUS_OK || enStatus > c_iIppSuccessLast)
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

// One job by its id; a job cupsd no longer knows is simply not added. Any
// other refusal is the request's outcome: the job may well still be there.
enCupsOutcome UtilCupsClient::GetJobAttributes(const QByteArray& baUri, int iJobId, Clock::time_point tDeadline,
                                               QList<stCupsJob>& listJobs)
{
    ipp_t* pRequest = new_printer_request(IPP_OP_GET_JOB_ATTRIBUTES, baUri, c_szJobAttributes, 4);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", iJobId);
    const enCupsOutcome enOut =
        Ask(pRequest, tDeadline, [&listJobs](ipp_t* pResponse) { read_jobs(pResponse, listJobs); });
    return enOut == enCupsNotFound ? enCupsAnswered : enOut; // gone from the history: nothing to add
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

enCupsOutcome UtilCupsClient::GetQueues(QList<stCupsQueue>& listQueues)
{
    listQueues.clear();
    const Clock::time_point tDeadline = RequestDeadline();
    ipp_t* pRequest = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  c_szQueueAttributes);
    // Printers only, as printers.conf holds them: a class's type has the
    // class bit, a printer's does not.
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_ENUM, "printer-type", 0);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_ENUM, "printer-type-mask", CUPS_PRINTER_CLASS);
    const enCupsOutcome enOut =
        Ask(pRequest, tDeadline, [&listQueues](ipp_t* pResponse) { read_queues(pResponse, listQueues); });
    if (enOut == enCupsNotFound)
        return enCupsAnswered; // cupsd has no queue at all
    if (enOut != enCupsAnswered)
        listQueues.clear();
    return enOut;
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
    return enOut == enCupsNotFound ? enCupsAnswered : enOut;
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
