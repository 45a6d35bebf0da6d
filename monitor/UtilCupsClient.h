#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

typedef struct _http_s http_t;
typedef struct _ipp_s ipp_t;

// One CUPS job with the values the job check decides on.
struct stCupsJob
{
    int iJobId = 0;
    int iJobState = 0;          // IPP job-state: 3 pending ... 7 canceled, 8 aborted, 9 completed
    QStringList listReasons;    // job-state-reasons keywords, in cupsd's order
    QString strPrinterMessage;  // job-printer-state-message (may be empty)
};

// One CUPS queue as cupsd lists it.
struct stCupsQueue
{
    QString strName;      // printer-name
    QString strDeviceUri; // device-uri (empty when cupsd gave none)
};

// How a request to cupsd ended.
enum enCupsOutcome
{
    enCupsAnswered,     // cupsd answered
    enCupsTimedOut,     // no whole answer within the limit (cupsd frozen or overloaded)
    enCupsUnreachable,  // no connection (cupsd not running, or it went away meanwhile)
    enCupsRefused,      // an answer other than success or "not found" (not allowed, busy, too large...)
    enCupsNotFound,     // cupsd does not know what was asked for (no such queue or job)
};

// The deadline of the request under way, for libcups' wait callback.
struct stCupsDeadline
{
    std::chrono::steady_clock::time_point tEnd;
    bool bExpired = false;
};

// Largest answer read (cupsd's answers to the worker take a few KB).
constexpr long long c_llCupsAnswerMax = 1024 * 1024;

// One event that cupsd kept for a subscription (Get-Notifications).
struct stCupsEvent
{
    int iSequence = 0;     // notify-sequence-number
    QByteArray baEvent;    // notify-subscribed-event, e.g. "job-completed"
    QString strPrinter;    // printer-name (empty for server events)
    int iJobId = 0;        // notify-job-id (0 for printer events)
};

// What cupsd shows of a queue's printer while a job's backend runs.
struct stCupsPrinterProgress
{
    int iState = 0;          // printer-state
    QStringList listReasons; // printer-state-reasons
    QString strMessage;      // printer-state-message (the backend's latest INFO line)
};

// IPP printer-state of a printer that is printing.
constexpr int c_iCupsPrinterProcessing = 4;

// The status worker's connection to cupsd: one per worker, opened on first
// use at the server CUPS's own tools use (cupsServer()), kept across
// requests, closed after any failure or when the server says it closes it,
// and opened again by the next request. Every request, connecting and any
// authentication included, ends within the limit given at construction
// whatever the server sends or withholds, and an answer larger than
// c_llCupsAnswerMax is refused without being read whole. Not thread-safe:
// one worker thread uses it.
class UtilCupsClient
{
public:
    explicit UtilCupsClient(int iLimitMs);
    ~UtilCupsClient();
    UtilCupsClient(const UtilCupsClient&) = delete;
    UtilCupsClient& operator=(const UtilCupsClient&) = delete;

    // The queue's unfinished jobs (which-jobs "not-completed", every user's),
    // then each job of listExtraIds that is not among them, asked by its id
    // (a finished job stays answerable as long as CUPS keeps its history).
    // A job of listExtraIds that cupsd no longer knows is left out; any
    // other refusal of one ends the request with that outcome. On any
    // outcome but enCupsAnswered, listJobs is left empty.
    enCupsOutcome GetJobs(const QString& strQueue, const QList<int>& listExtraIds, QList<stCupsJob>& listJobs);
    // The queue's printer-state (3 idle, 4 processing, 5 stopped).
    enCupsOutcome GetPrinterState(const QString& strQueue, int& iState);

    // The local queues, classes left out, in cupsd's order (by name, letter
    // case ignored: the order of printers.conf), asking only printer-name
    // and device-uri. A cupsd without any queue answers "not found": that
    // is an answer, an empty list. On any other outcome but enCupsAnswered,
    // listQueues is left empty.
    enCupsOutcome GetQueues(QList<stCupsQueue>& listQueues);

    // Whether the queue has a finished job (completed, aborted or cancelled)
    // numbered iFirstJobId or later (which-jobs "completed", from that id on).
    enCupsOutcome HasFinishedJobFrom(const QString& strQueue, int iFirstJobId, bool& bFound);
    // The queue's printer-state, printer-state-reasons and printer-state-message.
    enCupsOutcome GetPrinterProgress(const QString& strQueue, stCupsPrinterProgress& stProgress);

    // A server-wide subscription to listEvents whose events cupsd's D-Bus
    // notifier broadcasts ("dbus://"), marked with baTag (notify-user-data)
    // and leased for iLeaseS seconds; iSubId gets its id.
    enCupsOutcome CreateDbusSubscription(const QList<QByteArray>& listEvents, const QByteArray& baTag, int iLeaseS,
                                         int& iSubId);
    // The ids of the "dbus://" subscriptions of this process's user marked with baTag.
    enCupsOutcome GetTaggedSubscriptions(const QByteArray& baTag, QList<int>& listIds);
    // Ends a subscription; enCupsNotFound when cupsd has none with that id.
    enCupsOutcome CancelSubscription(int iSubId);
    // Renews a subscription's lease; enCupsNotFound when it is gone.
    enCupsOutcome RenewSubscription(int iSubId, int iLeaseS);
    // The events cupsd kept for the subscription from iFromSequence on
    // (at most its MaxEvents latest); enCupsNotFound when it is gone.
    enCupsOutcome GetNotifications(int iSubId, int iFromSequence, QList<stCupsEvent>& listEvents);

    // Requests from now on end at tCap at the latest (their own limit
    // still applies), until ClearLimit: a caller with a time budget of its
    // own is never held beyond it by a slow or frozen cupsd.
    void LimitUntil(std::chrono::steady_clock::time_point tCap);
    void ClearLimit();

    // True while a connection is open (for tests).
    bool IsConnected() const { return m_pHttp != nullptr; }

private:
    using Clock = std::chrono::steady_clock;

    // How one request on the open connection ended.
    enum enExchange
    {
        enExchangeAnswered,     // a whole answer, decoded
        enExchangeNoAnswer,     // the connection failed before any of the answer came
        enExchangeFailed,       // lost or ended by the deadline while the answer came
        enExchangeRefused,      // an HTTP status other than the ones below, or an answer too large
        enExchangeUnauthorized, // 401: credentials wanted
        enExchangeUpgrade,      // 426: encryption wanted
    };

    Clock::time_point RequestDeadline() const;
    enCupsOutcome Connect(Clock::time_point tDeadline);
    enCupsOutcome Encrypt(Clock::time_point tDeadline);
    enExchange Exchange(ipp_t* pRequest, ipp_t** ppResponse);
    enExchange ReadAnswer(ipp_t** ppResponse);
    bool Authenticate();
    void Close();
    enCupsOutcome Send(ipp_t* pRequest, Clock::time_point tDeadline, ipp_t** ppResponse);
    enCupsOutcome Ask(ipp_t* pRequest, Clock::time_point tDeadline, const std::function<void(ipp_t*)>& fnRead);
    const QByteArray& PrinterUri(const QString& strQueue);
    enCupsOutcome AskServer(ipp_t* pRequest, const std::function<void(ipp_t*)>& fnRead);
    enCupsOutcome GetJobAttributes(const QByteArray& baUri, int iJobId, Clock::time_point tDeadline,
                                   QList<stCupsJob>& listJobs);

    int m_iLimitMs;
    bool m_bCapped = false;
    Clock::time_point m_tCap;
    http_t* m_pHttp = nullptr;
    int m_iServed = 0;            // answers read on the open connection
    QByteArray m_baAuth;          // credentials cupsd accepted ("scheme data"), given on every connection
    bool m_bEncrypt = false;      // cupsd asked for encryption: every connection is encrypted
    stCupsDeadline m_stDeadline; // the connection's wait callback reads it
    QString m_strUriQueue;       // the queue whose printer URI m_baUri holds
    QByteArray m_baUri;
};

// The IPP URI that names a CUPS queue on the local server
// ("ipp://localhost/printers/<name>", the name percent-encoded as needed).
QString CupsPrinterUri(const QString& strQueue);
