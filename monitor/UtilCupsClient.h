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
    enCupsRefused,      // cupsd answered with an error (no such queue, not allowed)
};

// The deadline of the request under way, for libcups' wait callback.
struct stCupsDeadline
{
    std::chrono::steady_clock::time_point tEnd;
    bool bExpired = false;
};

// IPP printer-state of a printer that is printing.
constexpr int c_iCupsPrinterProcessing = 4;

// The status worker's connection to cupsd: one per worker, opened on first
// use at the server CUPS's own tools use (cupsServer()), kept across
// requests, closed after any failure and opened again by the next request.
// Every request, connecting included, ends within the limit given at
// construction. Not thread-safe: one worker thread uses it.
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
    // On any outcome but enCupsAnswered, listJobs is left empty.
    enCupsOutcome GetJobs(const QString& strQueue, const QList<int>& listExtraIds, QList<stCupsJob>& listJobs);
    // The queue's printer-state (3 idle, 4 processing, 5 stopped).
    enCupsOutcome GetPrinterState(const QString& strQueue, int& iState);

    // The local queues, classes left out, in cupsd's order (by name, letter
    // case ignored: the order of printers.conf), asking only printer-name
    // and device-uri. A cupsd without any queue answers "not found": that
    // is an answer, an empty list. On any other outcome but enCupsAnswered,
    // listQueues is left empty.
    enCupsOutcome GetQueues(QList<stCupsQueue>& listQueues);

    // True while a connection is open (for tests).
    bool IsConnected() const { return m_pHttp != nullptr; }

private:
    using Clock = std::chrono::steady_clock;

    // How one request on the open connection ended.
    enum enExchange
    {
        enExchangeAnswered,     // a whole answer, decoded
        enExchangeNotSent,      // the connection was gone before the request went out
        enExchangeFailed,       // lost or timed out on the way
        enExchangeNeedsLibcups, // an HTTP status other than OK (authentication, encryption...)
    };

    enCupsOutcome Connect(Clock::time_point tDeadline);
    enExchange Exchange(ipp_t* pRequest, ipp_t** ppResponse);
    void Close();
    enCupsOutcome Send(ipp_t* pRequest, Clock::time_point tDeadline, ipp_t** ppResponse);
    enCupsOutcome Ask(ipp_t* pRequest, Clock::time_point tDeadline, const std::function<void(ipp_t*)>& fnRead);
    const QByteArray& PrinterUri(const QString& strQueue);
    enCupsOutcome GetJobAttributes(const QByteArray& baUri, int iJobId, Clock::time_point tDeadline,
                                   QList<stCupsJob>& listJobs);

    int m_iLimitMs;
    int m_iLastIppStatus = 0;    // IPP status of the latest answer (0 before any)
    http_t* m_pHttp = nullptr;
    stCupsDeadline m_stDeadline; // the connection's wait callback reads it
    QString m_strUriQueue;       // the queue whose printer URI m_baUri holds
    QByteArray m_baUri;
};

// The IPP URI that names a CUPS queue on the local server
// ("ipp://localhost/printers/<name>", the name percent-encoded as needed).
QString CupsPrinterUri(const QString& strQueue);
