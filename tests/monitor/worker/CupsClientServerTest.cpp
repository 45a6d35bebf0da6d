// The worker's CUPS client against a small fake IPP server on a local
// socket that answers the way a hostile or broken server would: trickled,
// endless or oversized answers, closed connections, authentication, HTTP
// refusals, a chunked answer that never ends. No real cupsd answers like
// that, so the server is the test's own.
#include "TrdGetPrinterStatus.h"
#include "UtilCupsClient.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cups/cups.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int c_iLimitMs = 1000;
// Far above the limit for a loaded machine; the faults took tens of seconds.
constexpr qint64 c_llBoundMs = 10000;
// How long the server trickles at most (a client that never gives up ends there).
constexpr int c_iTrickleMaxMs = 40000;

// What the server does with each request.
enum enPlay
{
    enPlayAnswer,        // a whole answer with IPP status iParam
    enPlayClose,         // a whole answer, "Connection: close", then it closes (up to 1 s later)
    enPlayTrickle,       // the whole answer one byte every 20 ms
    enPlayEndless,       // 200 without a length, then bytes without end
    enPlayOversize,      // a declared length of 8 MiB, sent whole if the client reads it
    enPlayHttpStatus,    // HTTP status iParam, a short body, connection kept
    enPlayCredentials,   // 401 (PeerCred, as cupsd asks) unless the request has credentials
    enPlayChunkedNoEnd,  // chunked: a one-byte chunk every 100 ms, never the last one
    enPlayJobs,          // Get-Jobs: no unfinished job; Get-Job-Attributes: IPP status iParam
};

constexpr qint64 c_llOversize = 8 * 1024 * 1024;

// An IPP answer to Get-Printer-Attributes: printer-state idle.
QByteArray ipp_answer(int iIppStatus)
{
    ipp_t* pAnswer = ippNew();
    ippSetVersion(pAnswer, 2, 0);
    ippSetStatusCode(pAnswer, static_cast<ipp_status_t>(iIppStatus));
    ippSetRequestId(pAnswer, 1);
    ippAddString(pAnswer, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, "utf-8");
    ippAddString(pAnswer, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language", nullptr, "en");
    ippAddInteger(pAnswer, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", 3);
    QByteArray baOut;
    ippWriteIO(&baOut, [](void* pData, ipp_uchar_t* pBuf, size_t uLen) -> ssize_t {
        static_cast<QByteArray*>(pData)->append(reinterpret_cast<const char*>(pBuf), static_cast<int>(uLen));
        return static_cast<ssize_t>(uLen);
    }, 1, nullptr, pAnswer);
    ippDelete(pAnswer);
    return baOut;
}

QByteArray http_answer(const QByteArray& baBody, const QByteArray& baExtraHeaders = QByteArray())
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " + QByteArray::number(baBody.size())
        + "\r\n" + baExtraHeaders + "\r\n" + baBody;
}

// The fake server: one thread, one connection at a time, on a socket file.
class FakeIppServer
{
public:
    FakeIppServer(enPlay enWhat, int iParam)
        : m_enPlay(enWhat), m_iParam(iParam)
    {
    }
    ~FakeIppServer() { Stop(); }

    bool Start(const QString& strPath)
    {
        m_iListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un stAddr = {};
        stAddr.sun_family = AF_UNIX;
        const QByteArray baPath = strPath.toLocal8Bit();
        std::strncpy(stAddr.sun_path, baPath.constData(), sizeof(stAddr.sun_path) - 1);
        if (m_iListen < 0 || bind(m_iListen, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0
            || listen(m_iListen, 4) != 0)
            return false;
        m_thread = std::thread([this] { Serve(); });
        return true;
    }

    void Stop()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_iListen >= 0)
            close(m_iListen);
        m_iListen = -1;
    }

    // The IPP status of the answers to Get-Job-Attributes (enPlayJobs).
    std::atomic<int> m_iJobStatus{0};
    std::atomic<int> m_iConnections{0};
    std::atomic<int> m_iRequests{0};
    std::atomic<int> m_iUnauthorized{0};
    std::atomic<qint64> m_llWritten{0};

private:
    // Waits up to 100 ms for iFd to be readable.
    static bool readable(int iFd)
    {
        pollfd stPoll = {iFd, POLLIN, 0};
        return poll(&stPoll, 1, 100) > 0;
    }

    void Serve()
    {
        while (!m_bStop) {
            if (!readable(m_iListen))
                continue;
            const int iConn = accept4(m_iListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (iConn < 0)
                continue;
            ++m_iConnections;
            QByteArray baRequest;
            while (!m_bStop && ReadRequest(iConn, baRequest)) {
                ++m_iRequests;
                if (!Play(iConn, baRequest))
                    break;
            }
            close(iConn);
        }
    }

    // Reads one whole request (headers and the body of its length); false
    // when the client closed the connection.
    bool ReadRequest(int iConn, QByteArray& baRequest)
    {
        QByteArray baIn;
        for (;;) {
            const int iEnd = baIn.indexOf("\r\n\r\n");
            if (iEnd >= 0) {
                const QByteArray baHead = baIn.left(iEnd).toLower();
                const int iLen = baHead.indexOf("content-length:");
                const int iBody = iLen < 0 ? 0 : baHead.mid(iLen + 15).split('\r').first().trimmed().toInt();
                if (baIn.size() >= iEnd + 4 + iBody) {
                    baRequest = baIn.left(iEnd + 4 + iBody);
                    return true;
                }
            }
            if (m_bStop)
                return false;
            if (!readable(iConn))
                continue;
            char achBuf[4096];
            const ssize_t llRead = recv(iConn, achBuf, sizeof achBuf, 0);
            if (llRead <= 0)
                return false;
            baIn.append(achBuf, static_cast<int>(llRead));
        }
    }

    // Sends all of baData; false once the client has gone.
    bool SendAll(int iConn, const QByteArray& baData)
    {
        qint64 llDone = 0;
        while (llDone < baData.size() && !m_bStop) {
            const ssize_t llSent = send(iConn, baData.constData() + llDone,
                                        static_cast<size_t>(baData.size() - llDone), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (llSent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd stPoll = {iConn, POLLOUT, 0};
                poll(&stPoll, 1, 100);
                continue;
            }
            if (llSent <= 0)
                return false;
            llDone += llSent;
            m_llWritten += llSent;
        }
        return llDone == baData.size();
    }

    // Sends baData one byte at a time, every iStepMs, for at most the
    // trickle's time.
    bool Trickle(int iConn, const QByteArray& baData, int iStepMs)
    {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < baData.size() && timer.elapsed() < c_iTrickleMaxMs; ++i) {
            if (!SendAll(iConn, baData.mid(i, 1)))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(iStepMs));
        }
        return false;
    }

    // Answers one request; false when the connection is to end.
    bool Play(int iConn, const QByteArray& baRequest)
    {
        const QByteArray baIpp = ipp_answer(m_iParam);
        switch (m_enPlay) {
        case enPlayJobs: {
            // The operation: bytes 2 and 3 of the IPP request.
            const QByteArray baBody = baRequest.mid(baRequest.indexOf("\r\n\r\n") + 4);
            const int iOperation = baBody.size() > 3 ? (uchar(baBody.at(2)) << 8) | uchar(baBody.at(3)) : 0;
            const int iStatus = iOperation == IPP_OP_GET_JOB_ATTRIBUTES ? m_iJobStatus.load() : IPP_STATUS_OK;
            return SendAll(iConn, http_answer(ipp_answer(iStatus)));
        }
        case enPlayAnswer: return SendAll(iConn, http_answer(baIpp));
        case enPlayClose:
            // It closes a moment later: a request sent meanwhile is lost.
            SendAll(iConn, http_answer(baIpp, "Connection: close\r\n"));
            for (int i = 0; i < 10 && !readable(iConn); ++i) {
            }
            return false;
        case enPlayTrickle:
            return Trickle(iConn, http_answer(baIpp, "X-Padding: " + QByteArray(4000, 'p') + "\r\n"), 20);
        case enPlayEndless: {
            SendAll(iConn, "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n\r\n" + baIpp.left(9));
            const QByteArray baMore(65536, 'x');
            for (int i = 0; i < 4096 && SendAll(iConn, baMore); ++i) { // 256 MiB at most
            }
            return false;
        }
        case enPlayOversize: {
            SendAll(iConn, "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: "
                               + QByteArray::number(c_llOversize) + "\r\n\r\n");
            const QByteArray baMore(65536, 'x');
            for (qint64 ll = 0; ll < c_llOversize && SendAll(iConn, baMore); ll += baMore.size()) {
            }
            return false;
        }
        case enPlayHttpStatus:
            return SendAll(iConn, "HTTP/1.1 " + QByteArray::number(m_iParam)
                                      + " Refused\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nno\n");
        case enPlayCredentials:
            if (baRequest.toLower().contains("\r\nauthorization: peercred "))
                return SendAll(iConn, http_answer(ipp_answer(IPP_STATUS_OK)));
            ++m_iUnauthorized;
            // As cupsd: it closes the connection after an error.
            SendAll(iConn, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: PeerCred\r\nContent-Length: 0\r\n"
                           "Connection: close\r\n\r\n");
            return false;
        case enPlayChunkedNoEnd: {
            if (!SendAll(iConn, "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nTransfer-Encoding: chunked\r\n\r\n"))
                return false;
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; timer.elapsed() < c_iTrickleMaxMs; ++i) {
                if (!SendAll(iConn, "1\r\n" + baIpp.mid(i % baIpp.size(), 1) + "\r\n"))
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return false;
        }
        }
        return false;
    }

    enPlay m_enPlay;
    int m_iParam;
    int m_iListen = -1;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

struct stServerCase
{
    const char* szName;
    enPlay enWhat;
    int iParam;
    int iRequests;             // asked one after the other on one client
    enCupsOutcome enExpected;  // of every request
    std::function<void(const FakeIppServer&)> fnCheck; // what the server saw, when it matters
};

const char* outcome_name(enCupsOutcome enOut)
{
    switch (enOut) {
    case enCupsAnswered: return "answered";
    case enCupsTimedOut: return "timed out";
    case enCupsUnreachable: return "unreachable";
    case enCupsRefused: return "refused";
    case enCupsNotFound: return "not found";
    }
    return "?";
}

} // namespace

// Each case against a fresh server: every request's outcome, none taking
// much longer than the client's limit.
TEST(CupsClientServer, EveryAnswerEndsAsPromised)
{
    const stServerCase c_stCases[] = {
        {"success class up to 0x00FF", enPlayAnswer, 0x0080, 2, enCupsAnswered, nullptr},
        {"client-error-not-found", enPlayAnswer, IPP_STATUS_ERROR_NOT_FOUND, 2, enCupsNotFound, nullptr},
        {"client-error-forbidden", enPlayAnswer, IPP_STATUS_ERROR_FORBIDDEN, 2, enCupsRefused, nullptr},
        {"trickle", enPlayTrickle, IPP_STATUS_OK, 1, enCupsTimedOut, nullptr},
        {"endless answer", enPlayEndless, IPP_STATUS_OK, 1, enCupsRefused, nullptr},
        {"oversize", enPlayOversize, IPP_STATUS_OK, 1, enCupsRefused,
         [](const FakeIppServer& server) { EXPECT_LT(server.m_llWritten.load(), c_llOversize); }},
        {"Connection: close", enPlayClose, IPP_STATUS_OK, 3, enCupsAnswered,
         [](const FakeIppServer& server) { EXPECT_EQ(server.m_iConnections.load(), 3); }},
        {"401 with credentials", enPlayCredentials, 0, 3, enCupsAnswered,
         [](const FakeIppServer& server) {
             EXPECT_EQ(server.m_iUnauthorized.load(), 1); // the credentials are given again
             EXPECT_EQ(server.m_iRequests.load(), 4);
         }},
        {"403", enPlayHttpStatus, 403, 2, enCupsRefused, nullptr},
        {"503", enPlayHttpStatus, 503, 2, enCupsRefused, nullptr},
        {"chunked answer without its end", enPlayChunkedNoEnd, IPP_STATUS_OK, 1, enCupsTimedOut, nullptr},
    };
    for (const stServerCase& stCase : c_stCases) {
        SCOPED_TRACE(stCase.szName);
        QTemporaryDir dirTmp;
        ASSERT_TRUE(dirTmp.isValid());
        const QString strSocket = dirTmp.filePath("ipp.sock");
        FakeIppServer server(stCase.enWhat, stCase.iParam);
        ASSERT_TRUE(server.Start(strSocket));
        qputenv("CUPS_SERVER", strSocket.toLocal8Bit());
        {
            UtilCupsClient client(c_iLimitMs);
            for (int i = 0; i < stCase.iRequests; ++i) {
                QElapsedTimer timer;
                timer.start();
                int iState = 0;
                const enCupsOutcome enOut = client.GetPrinterState("Q", iState);
                EXPECT_STREQ(outcome_name(enOut), outcome_name(stCase.enExpected)) << "request " << i;
                EXPECT_LT(timer.elapsed(), c_llBoundMs) << "request " << i;
                if (enOut == enCupsAnswered) {
                    EXPECT_EQ(iState, 3);
                }
            }
        }
        server.Stop();
        qunsetenv("CUPS_SERVER");
        if (stCase.fnCheck)
            stCase.fnCheck(server);
    }
}

// The job check of a worker whose previous check saw job 7 printing, when
// cupsd no longer lists it among the unfinished jobs and is asked for it by
// its number: a refusal (cupsd busy) keeps the job for the next check,
// which decides its cancel again; only "not found" drops it.
TEST(CupsClientServer, JobCheckDropsAJobOnlyWhenNotFound)
{
    QTemporaryDir dirTmp;
    ASSERT_TRUE(dirTmp.isValid());
    const QString strSocket = dirTmp.filePath("ipp.sock");
    FakeIppServer server(enPlayJobs, IPP_STATUS_OK);
    server.m_iJobStatus = IPP_STATUS_ERROR_BUSY;
    ASSERT_TRUE(server.Start(strSocket));
    qputenv("CUPS_SERVER", strSocket.toLocal8Bit());

    PrinterManagerList list;
    stPrinterManager stEntry;
    stEntry.stInfo.strName = "Q";
    stEntry.stInfo.iConnectType = 2;
    stEntry.stInfo.strPort = "127.0.0.1";
    stJobState stJob;
    stJob.strJobID = "Q-7";
    stJob.iJobState = 1;
    stEntry.listJob << stJob;
    list.Replace({stEntry});
    TrdGetPrinterStatus worker;
    worker.Init(0, &list);
    ASSERT_TRUE(worker.CopyOutEntry());

    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(worker.CheckJobStatus(), 0);
        ASSERT_EQ(worker.CurrentPrinter().listJob.size(), 1) << "check " << i;
        EXPECT_EQ(worker.CurrentPrinter().listJob.at(0).strJobID, "Q-7");
        EXPECT_EQ(worker.CurrentPrinter().listJob.at(0).iJobState, 1);
    }
    server.m_iJobStatus = IPP_STATUS_ERROR_NOT_FOUND;
    EXPECT_EQ(worker.CheckJobStatus(), 0);
    EXPECT_TRUE(worker.CurrentPrinter().listJob.isEmpty());
    qunsetenv("CUPS_SERVER");
}
