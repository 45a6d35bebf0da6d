// The status file: written whole under a temporary name and renamed, and the
// worker's rule for when a record is (re)written.
#include "TrdGetPrinterStatus.h"
#include "UtilStatusFile.h"

#include "StatusRecordBuilder.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <type_traits>
#include <thread>
#include <unistd.h>

using namespace velqortest;

namespace {

// The shared list's entries are reachable only through its locking members:
// no indexing, no iteration, no view of it as a plain list.
template <typename T, typename = void>
struct HasIndexing : std::false_type {};
template <typename T>
struct HasIndexing<T, std::void_t<decltype(std::declval<T&>()[0])>> : std::true_type {};
template <typename T, typename = void>
struct HasBegin : std::false_type {};
template <typename T>
struct HasBegin<T, std::void_t<decltype(std::declval<T&>().begin())>> : std::true_type {};
static_assert(!HasIndexing<PrinterManagerList>::value && !HasBegin<PrinterManagerList>::value,
              "the shared list must not be reachable without its lock");
static_assert(!std::is_convertible_v<PrinterManagerList&, const QList<stPrinterManager>&>,
              "the shared list must not be reachable without its lock");

const QByteArray c_baMarker = "marker: not written by the worker";

QByteArray Record(const char* szText3)
{
    stStatusRecord st = TypicalStatusRecord();
    st.baText3 = szText3;
    return BuildStatusRecord(st);
}

const unsigned char* Bytes(const QByteArray& ba)
{
    return reinterpret_cast<const unsigned char*>(ba.constData());
}

// Puts the network queue "Q" into the shared list, as a rebuild would.
void AppendQueueQ(PrinterManagerList& list)
{
    stPrinterManager stEntry;
    stEntry.stInfo.strName = "Q";
    stEntry.stInfo.strURI = "socket://127.0.0.1";
    list.Replace({stEntry});
}

// Entries of strDir other than the ones named.
QStringList OtherEntries(const QString& strDir, const QStringList& listKnown)
{
    QStringList listOther;
    const QDir::Filters filters = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QString& strName : QDir(strDir).entryList(filters)) {
        if (!listKnown.contains(strName))
            listOther.append(strName);
    }
    return listOther;
}

// Hands a directory to another user for a scope (the writer must refuse it).
class ScopedForeignDir
{
public:
    explicit ScopedForeignDir(const QString& strDir) : m_baDir(QFile::encodeName(strDir))
    {
        m_bDone = chown(m_baDir.constData(), 65534, 65534) == 0;
    }
    ~ScopedForeignDir()
    {
        if (m_bDone) {
            EXPECT_EQ(chown(m_baDir.constData(), 0, 0), 0);
        }
    }
    bool IsDone() const { return m_bDone; }

private:
    QByteArray m_baDir;
    bool m_bDone = false;
};

} // namespace

// Needs no install directory: WriteStatusFile works on any trusted directory.
TEST(StatusFile, ReplacesWholeOrLeavesOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strPath = dir.filePath("Q.dat");
    const QByteArray baOld("\0\0\0old", 6);
    const QByteArray baNew("new record \0 with a zero", 24);

    ASSERT_TRUE(WriteStatusFile(strPath, Bytes(baOld), baOld.size()));
    EXPECT_EQ(ReadFileBytes(strPath), baOld);
    ASSERT_TRUE(WriteStatusFile(strPath, Bytes(baNew), baNew.size()));
    EXPECT_EQ(ReadFileBytes(strPath), baNew);
    EXPECT_EQ(OtherEntries(dir.path(), {"Q.dat"}), QStringList());
    EXPECT_EQ(QFileInfo(strPath).permissions() & 0x777, QFileDevice::Permissions(0x644));

    // A directory of another user is not written into: the old file stays whole.
    {
        ScopedForeignDir foreign(dir.path());
        ASSERT_TRUE(foreign.IsDone());
        EXPECT_FALSE(WriteStatusFile(strPath, Bytes(baOld), baOld.size()));
    }
    EXPECT_EQ(ReadFileBytes(strPath), baNew);
    EXPECT_EQ(OtherEntries(dir.path(), {"Q.dat"}), QStringList());

    // The device manager's stale-file clean-up matches "*.dat" only.
    const QString strTemp = PrepareStatusFile(strPath, Bytes(baOld), baOld.size());
    ASSERT_FALSE(strTemp.isEmpty());
    EXPECT_FALSE(QDir::match("*.dat", QFileInfo(strTemp).fileName())) << strTemp.toStdString();
    DropStatusFile(strTemp);
    EXPECT_EQ(OtherEntries(dir.path(), {"Q.dat"}), QStringList());
}

// What counts as a status file of the directory: regular files whose name
// ends in ".dat" exactly, hidden ones too; no link, directory, other case or
// longer suffix.
TEST(StatusFile, ListedNamesAreTheRegularDatFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* szFile : {"b.dat", "A.dat", ".x.dat", ".dat", "c.DAT", "d.dat.tmp", "e.dat~", "fdat", "g.Dat"})
        ASSERT_TRUE(WriteStatusFile(dir.filePath(szFile), Bytes(c_baMarker), c_baMarker.size())) << szFile;
    ASSERT_TRUE(QDir(dir.path()).mkdir("dir.dat"));
    ASSERT_EQ(symlink("b.dat", dir.filePath("link.dat").toLocal8Bit().constData()), 0);
    ASSERT_EQ(symlink("/nonexistent", dir.filePath("dangling.dat").toLocal8Bit().constData()), 0);

    EXPECT_EQ(ListStatusFileNames(dir.path()), QStringList({".dat", ".x.dat", "A.dat", "b.dat"}));
    EXPECT_EQ(ListStatusFileNames(dir.filePath("missing")), QStringList());
}

// Two writers of one status file (a worker that has not yet seen the list
// move on, and the one now serving the queue) each rename their own bytes
// into place, whatever the order of their steps.
TEST(StatusFile, TwoWritersNeverCommitEachOthersRecord)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strPath = dir.filePath("Q.dat");
    const QByteArray baA = Record("A"), baB = Record("B-longer");
    for (const bool bACommitsFirst : {true, false}) {
        SCOPED_TRACE(bACommitsFirst ? "A commits first" : "B commits first");
        const QString strTempA = PrepareStatusFile(strPath, Bytes(baA), baA.size());
        const QString strTempB = PrepareStatusFile(strPath, Bytes(baB), baB.size());
        ASSERT_FALSE(strTempA.isEmpty());
        ASSERT_FALSE(strTempB.isEmpty());
        const QList<QPair<QString, QByteArray>> listOrder = bACommitsFirst
            ? QList<QPair<QString, QByteArray>>{{strTempA, baA}, {strTempB, baB}}
            : QList<QPair<QString, QByteArray>>{{strTempB, baB}, {strTempA, baA}};
        for (const auto& stCommit : listOrder) {
            ASSERT_TRUE(CommitStatusFile(stCommit.first, strPath));
            EXPECT_EQ(ReadFileBytes(strPath), stCommit.second);
        }
    }
    EXPECT_EQ(OtherEntries(dir.path(), {"Q.dat"}), QStringList());
}

// The same with two threads writing at once: every look at the file finds
// one writer's whole record, never a mixture, a cut one or an empty file.
TEST(StatusFile, ConcurrentWritersLeaveAWholeRecord)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strPath = dir.filePath("Q.dat");
    const QByteArray baA = Record("A"), baB = Record("B-longer");
    ASSERT_TRUE(WriteStatusFile(strPath, Bytes(baA), baA.size()));
    std::atomic<int> iRunning{2};
    const auto fnWriter = [&](const QByteArray& baRecord) {
        for (int i = 0; i < 400; ++i)
            WriteStatusFile(strPath, Bytes(baRecord), baRecord.size());
        --iRunning;
    };
    std::thread threadA(fnWriter, baA);
    std::thread threadB(fnWriter, baB);
    int iBad = 0;
    QByteArray baBad;
    while (iRunning > 0) {
        const QByteArray baNow = ReadFileBytes(strPath);
        if (baNow != baA && baNow != baB) {
            ++iBad;
            baBad = baNow;
        }
    }
    threadA.join();
    threadB.join();
    EXPECT_EQ(iBad, 0) << "last bad content: " << baBad.toHex().constData();
    EXPECT_EQ(OtherEntries(dir.path(), {"Q.dat"}), QStringList());
}

class StatusFileWorker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        stPrinterManager stEntry;
        stEntry.stInfo.strName = "Q";
        stEntry.stInfo.iConnectType = 2;
        stEntry.stInfo.strPort = "127.0.0.1";
        m_list.Replace({stEntry});
        m_worker.Init(0, &m_list);
        ASSERT_TRUE(m_worker.CopyOutEntry());
        QFile::remove(m_strPath);
    }

    // Feeds one record; true when the worker wrote the file (the marker is gone).
    bool Feed(const QByteArray& baRecord, int* piResult = nullptr)
    {
        if (QFile::exists(m_strPath))
            WriteFileBytes(m_strPath, c_baMarker);
        const int iResult = m_worker.CheckPrinterStatus(Bytes(baRecord), baRecord.size());
        if (piResult != nullptr)
            *piResult = iResult;
        const QByteArray baNow = ReadFileBytes(m_strPath);
        EXPECT_TRUE(baNow == baRecord || baNow == c_baMarker);
        return baNow == baRecord;
    }

    PrinterManagerList m_list;
    TrdGetPrinterStatus m_worker;
    const QString m_strPath = CfgDir() + "Q.dat";
};

// When a record reaches the file: missing file, changed record; and a record
// that follows a deleted file is written without being remembered.
TEST_F(StatusFileWorker, WrittenWhenMissingOrChanged)
{
    const QByteArray baA = Record("A"), baB = Record("B"), baC = Record("C");
    const struct { const char* szStep; bool bDeleteFirst; const QByteArray* pRecord; bool bWritten; } c_steps[] = {
        {"first record, no file", false, &baA, true},
        {"same record, nothing remembered yet", false, &baA, true},
        {"same record again", false, &baA, false},
        {"changed record", false, &baB, true},
        {"file deleted", true, &baB, true},
        {"same as the remembered record", false, &baB, false},
        {"file deleted, new record", true, &baC, true},
        {"compared with the older remembered record", false, &baC, true},
        {"now remembered", false, &baC, false},
    };
    for (const auto& step : c_steps) {
        SCOPED_TRACE(step.szStep);
        if (step.bDeleteFirst)
            QFile::remove(m_strPath);
        int iResult = -2;
        EXPECT_EQ(Feed(*step.pRecord, &iResult), step.bWritten);
        EXPECT_EQ(iResult, 0);
    }
    EXPECT_EQ(m_worker.CurrentPrinter().stState.strText3, QString("C"));
}

// A write that fails leaves the old file whole, and the record is written
// with the next answer, although that answer is the same.
TEST_F(StatusFileWorker, FailedWriteIsRetried)
{
    const QByteArray baA = Record("A"), baB = Record("B");
    Feed(baA);
    Feed(baA); // now remembered
    {
        ScopedForeignDir foreign(CfgDir());
        ASSERT_TRUE(foreign.IsDone());
        EXPECT_EQ(m_worker.CheckPrinterStatus(Bytes(baB), baB.size()), 0);
    }
    EXPECT_EQ(ReadFileBytes(m_strPath), baA);
    EXPECT_EQ(m_worker.CheckPrinterStatus(Bytes(baB), baB.size()), 0);
    EXPECT_EQ(ReadFileBytes(m_strPath), baB);
}

// A record that does not decode still reaches the file but leaves the state alone.
TEST_F(StatusFileWorker, UndecodableRecord)
{
    const QByteArray baA = Record("A");
    const QByteArray baCut = baA.left(20);
    Feed(baA);
    int iResult = 0;
    EXPECT_TRUE(Feed(baCut, &iResult));
    EXPECT_EQ(iResult, -1);
    EXPECT_EQ(m_worker.CurrentPrinter().stState.strText3, QString("A"));
}

// The pass's results go back only to the printer they belong to; the ready
// flag stays the device manager's.
TEST_F(StatusFileWorker, CopyBackOnlyToSamePrinter)
{
    const struct { const char* szCase; std::function<void(QList<stPrinterManager>&)> change; bool bWritten; } c_cases[] = {
        {"unchanged entry", [](QList<stPrinterManager>&) {}, true},
        {"other queue name", [](QList<stPrinterManager>& list) { list[0].stInfo.strName = "Q2"; }, false},
        {"other device URI", [](QList<stPrinterManager>& list) { list[0].stInfo.strURI = "socket://127.0.0.2"; }, false},
        {"list emptied", [](QList<stPrinterManager>& list) { list.clear(); }, false},
    };
    const QByteArray baA = Record("A");
    for (const auto& stCase : c_cases) {
        SCOPED_TRACE(stCase.szCase);
        PrinterManagerList list;
        AppendQueueQ(list);
        TrdGetPrinterStatus worker;
        worker.Init(0, &list);
        ASSERT_TRUE(worker.CopyOutEntry());
        ASSERT_EQ(worker.CheckPrinterStatus(Bytes(baA), baA.size()), 0);
        list.WithLock(stCase.change);
        list.WithLock([](QList<stPrinterManager>& listPrinter) {
            if (!listPrinter.isEmpty())
                listPrinter[0].bReady = true; // marked ready by the device manager during the pass
        });
        worker.CopyBackEntry();
        const QList<stPrinterManager> listNow = list.CopyOut();
        if (listNow.isEmpty())
            continue;
        EXPECT_EQ(listNow[0].stState.strText3 == "A", stCase.bWritten);
        EXPECT_TRUE(listNow[0].bReady);
    }
}

// A queue removed (or replaced at the worker's index) while its printer was
// answering: the answer is decoded into the pass's copy, but no status file
// appears for it, and no temporary is left behind.
TEST(StatusFileQueueGone, NoFileForAQueueNoLongerAtTheIndex)
{
    const struct { const char* szCase; std::function<void(QList<stPrinterManager>&)> change; bool bWritten; } c_cases[] = {
        {"unchanged entry", [](QList<stPrinterManager>&) {}, true},
        {"queue removed, list emptied", [](QList<stPrinterManager>& list) { list.clear(); }, false},
        {"another queue took the index", [](QList<stPrinterManager>& list) { list[0].stInfo.strName = "Q2"; }, false},
        {"same name, other device URI", [](QList<stPrinterManager>& list) { list[0].stInfo.strURI = "socket://127.0.0.2"; }, false},
    };
    const QByteArray baA = Record("A");
    const QString strPath = CfgDir() + "Q.dat";
    ASSERT_TRUE(QDir().mkpath(CfgDir()));
    for (const auto& stCase : c_cases) {
        SCOPED_TRACE(stCase.szCase);
        QFile::remove(strPath);
        PrinterManagerList list;
        AppendQueueQ(list);
        TrdGetPrinterStatus worker;
        worker.Init(0, &list);
        ASSERT_TRUE(worker.CopyOutEntry());
        list.WithLock(stCase.change); // the device manager's rebuild during the query
        EXPECT_EQ(worker.CheckPrinterStatus(Bytes(baA), baA.size()), 0);
        EXPECT_EQ(worker.CurrentPrinter().stState.strText3, QString("A"));
        EXPECT_EQ(QFile::exists(strPath), stCase.bWritten);
        EXPECT_EQ(OtherEntries(CfgDir(), {"Q.dat"}), QStringList());
    }
    QFile::remove(strPath);
}

// The lost-contact rule deletes the status file only while the worker
// still serves that queue: once the list has moved on, the file belongs to
// the worker now serving it.
TEST(StatusFileQueueGone, LostContactDeletesOnlyWhileServingTheQueue)
{
    const struct { const char* szCase; std::function<void(QList<stPrinterManager>&)> change; bool bDeleted; } c_cases[] = {
        {"unchanged entry", [](QList<stPrinterManager>&) {}, true},
        {"queue moved to another index", [](QList<stPrinterManager>& list) { list[0].stInfo.strName = "Other"; }, false},
        {"list emptied", [](QList<stPrinterManager>& list) { list.clear(); }, false},
    };
    const QString strPath = CfgDir() + "Q.dat";
    ASSERT_TRUE(QDir().mkpath(CfgDir()));
    for (const auto& stCase : c_cases) {
        SCOPED_TRACE(stCase.szCase);
        ASSERT_TRUE(WriteFileBytes(strPath, c_baMarker));
        PrinterManagerList list;
        AppendQueueQ(list);
        // USB: a missing device (-5) is a lost contact at once
        list.WithLock([](QList<stPrinterManager>& listPrinter) { listPrinter[0].stInfo.iConnectType = 1; });
        TrdGetPrinterStatus worker;
        worker.Init(0, &list);
        ASSERT_TRUE(worker.CopyOutEntry());
        list.WithLock(stCase.change);
        worker.ApplyLostContact(-5);
        EXPECT_EQ(worker.CurrentPrinter().stState.iPrinterStatus, 2);
        EXPECT_EQ(QFile::exists(strPath), !stCase.bDeleted);
    }
    QFile::remove(strPath);
}
