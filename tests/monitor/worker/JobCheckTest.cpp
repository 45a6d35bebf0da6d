// The job check in-process against the sandbox's cupsd and a simulated
// network printer: what it logs, in which order, and the cancel it forwards
// for a job that the user cancelled while the previous check saw it printing
// (the job is finished by then: it is asked for by its number).
#include "TrdGetPrinterStatus.h"

#include "NetSim.h"
#include "TestSupport.h"
#include "UtilLog.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velqortest;

namespace {

const QString c_strLogDir = "/opt/velqor/cn.velqor-printer-k207/log/";

// The messages of all log lines written so far, in order (empty lines left out).
QStringList LogMessages()
{
    QStringList listMessages;
    const QDir dir(c_strLogDir);
    for (const QString& strFile : dir.entryList(QDir::Files, QDir::Name)) {
        for (const QByteArray& baLine : ReadFileBytes(dir.filePath(strFile)).split('\n')) {
            const int iStart = baLine.indexOf(") ");
            if (baLine.startsWith('[') && iStart > 0)
                listMessages << QString::fromLocal8Bit(baLine.mid(iStart + 2));
        }
    }
    return listMessages;
}

// Position of the first message from iFrom on that satisfies pred; -1 when none.
int Find(const QStringList& listMessages, int iFrom, const std::function<bool(const QString&)>& pred)
{
    for (int i = qMax(iFrom, 0); i < listMessages.size(); ++i) {
        if (pred(listMessages.at(i)))
            return i;
    }
    return -1;
}

int FindExact(const QStringList& listMessages, int iFrom, const QString& strMessage)
{
    return Find(listMessages, iFrom, [&](const QString& str) { return str == strMessage; });
}

} // namespace

TEST(JobCheck, UserCancelIsForwardedOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(CfgDir())); // made by the device manager in the service
    const QString strQueue = "KT210_NET";
    const QString strAddr = "127.0.0.11";
    NetPrinterSim sim;
    ASSERT_TRUE(sim.Start(strAddr));
    ASSERT_TRUE(AddQueue(strQueue, "socket://" + strAddr + ":9100", MakePpd(dir.path(), "Velqor KT-210")));

    // A job that the printer holds on to (the simulator reads nothing), cancelled
    // by its user: lpstat then gives it the user's reason.
    const QString strData = dir.filePath("job.bin");
    ASSERT_TRUE(WriteFileBytes(strData, QByteArray(4096, 'x')));
    const CommandResult stLp = RunCommand("lp", {"-d", strQueue, "-o", "raw", strData});
    const QRegularExpressionMatch match =
        QRegularExpression("request id is (\\S+)").match(QString::fromLocal8Bit(stLp.out));
    ASSERT_TRUE(match.hasMatch()) << stLp.out.constData() << stLp.err.constData();
    const QString strJob = match.captured(1);
    const auto listingSays = [&](const char* szReason) {
        return WaitUntil(
            [&] { return RunCommand("lpstat", {"-W", "all", "-l", "-o", strQueue}).out.contains(szReason); },
            30000, 100);
    };
    ASSERT_TRUE(listingSays("job-printing"));
    ASSERT_EQ(RunCommand("cancel", {strJob}).iExitCode, 0);
    ASSERT_TRUE(listingSays("job-canceled-by-user"));

    // The previous check saw the job printing.
    PrinterManagerList list;
    stPrinterManager stEntry;
    stEntry.stInfo.strName = strQueue;
    stEntry.stInfo.iConnectType = 2;
    stEntry.stInfo.strPort = strAddr;
    stJobState stJob;
    stJob.strJobID = strJob;
    stJob.iJobState = 1;
    stEntry.listJob << stJob;
    list.Replace({stEntry});
    TrdGetPrinterStatus worker;
    worker.Init(0, &list);
    ASSERT_TRUE(worker.CopyOutEntry());

    QDir(c_strLogDir).removeRecursively();
    SetLogEnable(true);
    EXPECT_EQ(worker.CheckJobStatus(), 0);
    EXPECT_TRUE(worker.CurrentPrinter().listJob.isEmpty());
    EXPECT_EQ(worker.CheckJobStatus(), 0); // the job has left the list: no second cancel
    SetLogEnable(false);

    EXPECT_TRUE(WaitUntil([&] { return sim.CountDatagrams(NetCancelDatagram()) >= 1; }, 30000, 50));
    const QStringList listLog = LogMessages();
    SCOPED_TRACE(listLog.join("\n").toStdString());
    EXPECT_EQ(listLog.count("cancel job"), 1);
    EXPECT_TRUE(QDir(CfgDir()).entryList(QDir::Files).isEmpty()); // no scratch files

    // In order: the count, the search, the cancel; then the second check.
    const int iSize = FindExact(listLog, 0, "job.size:1");
    const int iSearch = FindExact(listLog, iSize,
                                  "cancle 637 m_stCurrentPrinter.listJob[i].strJobID :" + strJob
                                      + "   stJob.strJobID:" + strJob);
    const int iCancel = FindExact(listLog, iSearch, "Cancel printer NET job:" + strQueue);
    const int iPort = FindExact(listLog, iCancel, "strPort:" + strAddr);
    const int iSent = FindExact(listLog, iPort, "cancel job");
    const int iSecond = FindExact(listLog, iSent, "job.size:0");
    for (int iPos : {iSize, iSearch, iCancel, iPort, iSent, iSecond})
        EXPECT_GE(iPos, 0);
    EXPECT_EQ(Find(listLog, 0, [](const QString& str) { return str.startsWith("job["); }), -1);
}
