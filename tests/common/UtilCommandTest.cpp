// The command runner with real child processes: arguments, output files,
// error output, the child's environment, time limits and several threads.
#include "TestSupport.h"
#include "UtilCommand.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <future>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace velqortest;

namespace {

// True when this process has no child at all, running or unreaped.
bool has_no_children()
{
    siginfo_t stInfo = {};
    return waitid(P_ALL, 0, &stInfo, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

// Sends one of this process's standard descriptors to a file for a scope.
class ScopedRedirect
{
public:
    ScopedRedirect(int iFd, const QString& strPath) : m_iFd(iFd), m_iSaved(dup(iFd))
    {
        const int iFile = open(strPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(iFile, iFd);
        close(iFile);
    }
    ~ScopedRedirect()
    {
        dup2(m_iSaved, m_iFd);
        close(m_iSaved);
    }
    ScopedRedirect(const ScopedRedirect&) = delete;
    ScopedRedirect& operator=(const ScopedRedirect&) = delete;

private:
    int m_iFd;
    int m_iSaved;
};

// Sets (or with a null value removes) an environment variable for a scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* szName, const char* szValue)
        : m_szName(szName), m_bHad(qEnvironmentVariableIsSet(szName)), m_baOld(qgetenv(szName))
    {
        if (szValue)
            qputenv(szName, szValue);
        else
            qunsetenv(szName);
    }
    ~ScopedEnv()
    {
        if (m_bHad)
            qputenv(m_szName, m_baOld);
        else
            qunsetenv(m_szName);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_szName;
    bool m_bHad;
    QByteArray m_baOld;
};

class UtilCommandTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString Path(const char* szName) const { return m_dir.filePath(QString::fromLatin1(szName)); }

    // What the command printed on its standard output, through the scratch
    // file; the scratch file must be gone afterwards.
    QByteArray ScratchOutput(const QString& strProgram, const QStringList& listArgs)
    {
        QByteArray baOut;
        RunCommandScratch(strProgram, listArgs, Path("scratch.tmp"), enCommandErrDiscard, 10000,
                          [&baOut](QIODevice& file) { baOut = file.readAll(); });
        EXPECT_FALSE(QFile::exists(Path("scratch.tmp")));
        return baOut;
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(UtilCommandTest, ArgumentsReachTheChildAsTheyAreWithoutAShell)
{
    const QStringList listArgs = {"two words", "$HOME", "a;b|c", "'\"", "*", "-x", ""};
    QByteArray baExpected;
    for (const QString& strArg : listArgs)
        baExpected += strArg.toLocal8Bit() + '\n';
    EXPECT_EQ(ScratchOutput("printf", QStringList{"%s\\n"} + listArgs), baExpected);
}

TEST_F(UtilCommandTest, OutputFileIsTruncatedAndTheResultSaysHowTheRunEnded)
{
    struct stRunCase
    {
        const char* szWhat;
        QString strProgram;
        QStringList listArgs;
        QString strOutFile;
        enCommandResult enExpected;
        QByteArray baExpectedFile; // content after the run; null: no file
        int iTimeoutMs = 10000;
    };
    WriteFileBytes(Path("old.out"), "a much longer earlier content\n");
    WriteFileBytes(Path("target.txt"), "kept\n");
    ASSERT_EQ(symlink(Path("target.txt").toLocal8Bit().constData(), Path("link.out").toLocal8Bit().constData()), 0);
    ASSERT_EQ(mkfifo(Path("unread.fifo").toLocal8Bit().constData(), 0600), 0);
    const stRunCase c_stCases[] = {
        {"older content replaced", "echo", {"new"}, Path("old.out"), enCommandFinished, "new\n"},
        {"exit status not looked at", "false", {}, Path("false.out"), enCommandFinished, ""},
        {"program named by its path", "/bin/echo", {"path"}, Path("path.out"), enCommandFinished, "path\n"},
        {"no such program", "velqor-no-such-program", {}, Path("missing.out"), enCommandNotStarted, QByteArray()},
        {"no such program path", Path("velqor-no-such-program"), {}, Path("missing.out"), enCommandNotStarted,
         QByteArray()},
        {"a directory is no program", m_dir.path(), {}, Path("missing.out"), enCommandNotStarted, QByteArray()},
        {"output name is a link", "echo", {"x"}, Path("link.out"), enCommandNotStarted, QByteArray()},
        {"output is a FIFO nobody reads", "echo", {"x"}, Path("unread.fifo"), enCommandNotStarted, QByteArray()},
        {"output directory missing", "echo", {"x"}, Path("no/dir/x.out"), enCommandNotStarted, QByteArray()},
        {"no time limit", "echo", {"unlimited"}, Path("unlimited.out"), enCommandFinished, "unlimited\n",
         c_iCommandNoTimeLimit},
        {"no such program, no time limit", "velqor-no-such-program", {}, Path("missing.out"), enCommandNotStarted,
         QByteArray(), c_iCommandNoTimeLimit},
    };
    for (const stRunCase& stCase : c_stCases) {
        SCOPED_TRACE(stCase.szWhat);
        EXPECT_EQ(RunCommand(stCase.strProgram, stCase.listArgs, stCase.strOutFile, enCommandErrDiscard,
                             stCase.iTimeoutMs),
                  stCase.enExpected);
        if (!stCase.baExpectedFile.isNull()) {
            EXPECT_EQ(ReadFileBytes(stCase.strOutFile), stCase.baExpectedFile);
        }
    }
    // A run that did not start leaves no output file and writes nothing
    // through a link.
    EXPECT_FALSE(QFile::exists(Path("missing.out")));
    EXPECT_FALSE(QFile::exists(Path("no/dir/x.out")));
    EXPECT_EQ(ReadFileBytes(Path("target.txt")), "kept\n");
    EXPECT_TRUE(has_no_children());
}

TEST_F(UtilCommandTest, ScratchFileRemovedInEveryCase)
{
    QByteArray baRead = "unread";
    RunCommandScratch("velqor-no-such-program", {}, Path("gone.tmp"), enCommandErrDiscard, 10000,
                      [&baRead](QIODevice& file) { baRead = file.readAll(); });
    EXPECT_TRUE(baRead == "unread" || baRead.isEmpty());
    EXPECT_FALSE(QFile::exists(Path("gone.tmp")));
    EXPECT_TRUE(ScratchOutput("true", {}).isEmpty());
    EXPECT_EQ(ScratchOutput("echo", {"line"}), "line\n");
    // A scratch path whose directory is missing: nothing to read, no file.
    bool bRead = false;
    RunCommandScratch("echo", {"x"}, Path("no/dir/x.tmp"), enCommandErrDiscard, 10000,
                      [&bRead](QIODevice&) { bRead = true; });
    EXPECT_FALSE(bRead);
}

// Output beyond the cap is left unread: the reader gets exactly the cap.
TEST_F(UtilCommandTest, ScratchOutputCapped)
{
    const QByteArray baOut = ScratchOutput("head", {"-c", QString::number(c_iCommandOutputMax + 1024 * 1024), "/dev/zero"});
    EXPECT_EQ(baOut.size(), c_iCommandOutputMax);
}

TEST_F(UtilCommandTest, ErrorOutputDiscardedOrPassedOn)
{
    // ls names the missing path on its error output.
    const QStringList listArgs = {"/velqor-no-such-path"};
    {
        ScopedRedirect redirErr(STDERR_FILENO, Path("err-discard.txt"));
        RunCommand("ls", listArgs, Path("out1.txt"), enCommandErrDiscard, 10000);
    }
    EXPECT_EQ(ReadFileBytes(Path("err-discard.txt")), QByteArray(""));
    {
        ScopedRedirect redirErr(STDERR_FILENO, Path("err-inherit.txt"));
        RunCommand("ls", listArgs, Path("out2.txt"), enCommandErrInherit, 10000);
    }
    EXPECT_TRUE(ReadFileBytes(Path("err-inherit.txt")).contains("velqor-no-such-path"));
    // Without an output file the child writes to the caller's standard output.
    {
        ScopedRedirect redirOut(STDOUT_FILENO, Path("stdout.txt"));
        RunCommand("echo", {"to the caller"}, QString(), enCommandErrInherit, 10000);
    }
    EXPECT_EQ(ReadFileBytes(Path("stdout.txt")), "to the caller\n");
}

TEST_F(UtilCommandTest, ChildGetsUntranslatedUtf8MessagesAndTheRestOfTheEnvironment)
{
    ScopedEnv envLang("LANG", "de_DE.UTF-8");
    ScopedEnv envAll("LC_ALL", "zh_CN.UTF-8");
    ScopedEnv envLanguage("LANGUAGE", "de:zh_CN");
    ScopedEnv envMessages("LC_MESSAGES", "de_DE.UTF-8");
    ScopedEnv envOwn("VELQOR_TEST_MARK", "kept");
    const QList<QByteArray> listEnv = ScratchOutput("env", {}).split('\n');
    EXPECT_EQ(listEnv.count("LC_ALL=C.UTF-8"), 1);
    for (const QByteArray& baEntry : listEnv) {
        EXPECT_FALSE(baEntry.startsWith("LANGUAGE=")) << baEntry.constData();
        EXPECT_TRUE(!baEntry.startsWith("LC_ALL=") || baEntry == "LC_ALL=C.UTF-8") << baEntry.constData();
    }
    // Everything else is the parent's: LC_ALL overrides the other settings.
    EXPECT_TRUE(listEnv.contains("LANG=de_DE.UTF-8"));
    EXPECT_TRUE(listEnv.contains("LC_MESSAGES=de_DE.UTF-8"));
    EXPECT_TRUE(listEnv.contains("VELQOR_TEST_MARK=kept"));
    EXPECT_TRUE(listEnv.contains("PATH=" + qgetenv("PATH")));

    // The child's C library sees a UTF-8 locale with untranslated messages.
    const QByteArray baLocale = ScratchOutput("locale", {});
    EXPECT_TRUE(baLocale.contains("LC_MESSAGES=\"C.UTF-8\"")) << baLocale.constData();
    EXPECT_EQ(ScratchOutput("locale", {"charmap"}), "UTF-8\n");
}

TEST_F(UtilCommandTest, OnlyTheStandardDescriptorsReachTheChild)
{
    // A descriptor opened without close-on-exec, as another thread might.
    const int iLeaky = open("/dev/null", O_RDONLY);
    ASSERT_GE(iLeaky, 3);
    const QByteArray baFds = ScratchOutput("ls", {"/proc/self/fd"});
    close(iLeaky);
    // ls itself holds one more: the directory it lists.
    QList<QByteArray> listFds = baFds.trimmed().split('\n');
    std::sort(listFds.begin(), listFds.end());
    EXPECT_EQ(listFds, (QList<QByteArray>{"0", "1", "2", "3"})) << baFds.constData();
}

TEST_F(UtilCommandTest, ChildStartsWithNoBlockedSignalsAndSigpipeNotIgnored)
{
    // The caller ignores SIGPIPE and blocks SIGUSR1; neither may reach the
    // child, or a reader of a closed pipe would not end.
    struct sigaction stIgnore = {};
    stIgnore.sa_handler = SIG_IGN;
    struct sigaction stOld = {};
    sigaction(SIGPIPE, &stIgnore, &stOld);
    sigset_t setUsr1;
    sigemptyset(&setUsr1);
    sigaddset(&setUsr1, SIGUSR1);
    sigset_t setOldMask;
    pthread_sigmask(SIG_BLOCK, &setUsr1, &setOldMask);
    const QByteArray baStatus = ScratchOutput("cat", {"/proc/self/status"});
    pthread_sigmask(SIG_SETMASK, &setOldMask, nullptr);
    sigaction(SIGPIPE, &stOld, nullptr);

    // "SigBlk:" and "SigIgn:" hold the masks in hexadecimal.
    const auto mask = [&baStatus](const char* szKey) {
        for (const QByteArray& baLine : baStatus.split('\n')) {
            if (baLine.startsWith(szKey))
                return baLine.mid(static_cast<int>(strlen(szKey))).trimmed().toULongLong(nullptr, 16);
        }
        ADD_FAILURE() << szKey << " missing";
        return ~0ULL;
    };
    EXPECT_EQ(mask("SigBlk:"), 0ULL);
    EXPECT_EQ(mask("SigIgn:") & (1ULL << (SIGPIPE - 1)), 0ULL);
}

TEST_F(UtilCommandTest, HungChildKilledAtTheLimitWhileOtherThreadsRunTheirs)
{
    using Clock = std::chrono::steady_clock;
    long long llHungMs = 0;
    auto futHung = std::async(std::launch::async, [this, &llHungMs] {
        const Clock::time_point tpStart = Clock::now();
        const enCommandResult enResult = RunCommand("sleep", {"30"}, Path("hung.out"), enCommandErrDiscard, 5000);
        llHungMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tpStart).count();
        return enResult;
    });
    ASSERT_TRUE(WaitUntil([] { return !has_no_children(); }, 20000, 10));
    // Meanwhile other threads run short commands, each into its own file;
    // none of them waits for the hung child.
    std::vector<std::future<enCommandResult>> vecShort;
    for (int i = 0; i < 4; ++i) {
        vecShort.push_back(std::async(std::launch::async, [this, i] {
            enCommandResult enLast = enCommandFinished;
            for (int iRun = 0; iRun < 10 && enLast == enCommandFinished; ++iRun)
                enLast = RunCommand("echo", {QString::number(i)}, Path("short.out") + QString::number(i),
                                    enCommandErrDiscard, 10000);
            return enLast;
        }));
    }
    // The files are read once every run has returned: this thread opens
    // nothing while another may start a child (see s_mutexDescriptors in
    // UtilCommand.cpp).
    std::vector<enCommandResult> vecShortResult;
    for (auto& futShort : vecShort)
        vecShortResult.push_back(futShort.get());
    EXPECT_NE(futHung.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "a short run ended only after the hung child's limit";
    EXPECT_EQ(futHung.get(), enCommandTimedOut);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(vecShortResult[static_cast<size_t>(i)], enCommandFinished);
        EXPECT_EQ(ReadFileBytes(Path("short.out") + QString::number(i)), QByteArray::number(i) + '\n');
    }
    EXPECT_LT(llHungMs, 20000) << "the hung child was waited for to its end";
    // Killed and reaped: no zombie left behind.
    EXPECT_TRUE(has_no_children());
}

// A process forked by another thread, one that does not exec (a library
// may do so), holds copies of every descriptor open at that moment, the
// run's output file among them. The run must end when its child ends, not
// when those copies go.
TEST_F(UtilCommandTest, DescriptorsHeldByAnotherProcessDoNotHoldTheRun)
{
    // The child stops in opening a FIFO for reading until the test opens
    // its writing side; until then the run's descriptors are surely open.
    ASSERT_EQ(mkfifo(Path("in.fifo").toLocal8Bit().constData(), 0600), 0);
    auto futRun = std::async(std::launch::async, [this] {
        return RunCommand("cat", {Path("in.fifo")}, Path("out.txt"), enCommandErrDiscard, c_iCommandNoTimeLimit);
    });
    ASSERT_TRUE(WaitUntil([] { return !has_no_children(); }, 20000, 10));
    // The holder keeps its copies until the test kills it. It makes no
    // call on a descriptor, so that under qemu-user a lock its fork left
    // taken cannot hold it (see s_mutexDescriptors in UtilCommand.cpp).
    const pid_t pidHolder = fork();
    if (pidHolder == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;)
            pause();
    }
    EXPECT_GT(pidHolder, 0);
    const int iFifo = open(Path("in.fifo").toLocal8Bit().constData(), O_WRONLY);
    EXPECT_EQ(write(iFifo, "x\n", 2), 2);
    close(iFifo);
    const bool bReturned = futRun.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (pidHolder > 0) {
        kill(pidHolder, SIGKILL);
        int iStatus = 0;
        waitpid(pidHolder, &iStatus, 0);
    }
    EXPECT_TRUE(bReturned) << "the run waited for the other process";
    EXPECT_EQ(futRun.get(), enCommandFinished);
    EXPECT_EQ(ReadFileBytes(Path("out.txt")), "x\n");
    EXPECT_TRUE(has_no_children());
}
