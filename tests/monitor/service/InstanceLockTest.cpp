// The single-instance lock: one holder per lock file, and nothing that lies
// under the lock file's name (left while others could write to the
// directory) lets a second holder in, keeps the lock from being taken, or
// is written to.
#include "UtilInstanceLock.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace velqortest;

namespace {

constexpr uid_t c_uidNobody = 65534;

QByteArray Encoded(const QString& strPath)
{
    return QFile::encodeName(strPath);
}

bool PlantFile(const QString& strPath, mode_t mode, uid_t uid)
{
    return WriteFileBytes(strPath, "planted\n") && chmod(Encoded(strPath).constData(), mode) == 0
        && chown(Encoded(strPath).constData(), uid, uid) == 0;
}

} // namespace

TEST(InstanceLock, OneHolderWhateverLiesUnderTheName)
{
    struct stCase
    {
        const char* szWhat;
        std::function<bool(const QString& strLock, const QString& strTarget)> plant;
        const char* szLockName; // the file that ends up locked
    };
    const stCase c_stCases[] = {
        {"nothing there", [](const QString&, const QString&) { return true; }, "x.lock"},
        {"a lock file left by an earlier run",
         [](const QString& strLock, const QString&) { return PlantFile(strLock, 0600, 0); }, "x.lock"},
        {"a link to a file of root",
         [](const QString& strLock, const QString& strTarget) {
             return symlink(Encoded(strTarget).constData(), Encoded(strLock).constData()) == 0;
         },
         "x.lock.1"},
        {"a dangling link",
         [](const QString& strLock, const QString& strTarget) {
             return symlink(Encoded(strTarget + ".missing").constData(), Encoded(strLock).constData()) == 0;
         },
         "x.lock.1"},
        {"a directory", [](const QString& strLock, const QString&) { return QDir().mkdir(strLock); }, "x.lock.1"},
        {"a FIFO",
         [](const QString& strLock, const QString&) { return mkfifo(Encoded(strLock).constData(), 0600) == 0; },
         "x.lock.1"},
        {"a file of another user",
         [](const QString& strLock, const QString&) { return PlantFile(strLock, 0600, c_uidNobody); }, "x.lock.1"},
        {"a file of root that others may open",
         [](const QString& strLock, const QString&) { return PlantFile(strLock, 0644, 0); }, "x.lock.1"},
        {"junk under the first two names",
         [](const QString& strLock, const QString& strTarget) {
             return symlink(Encoded(strTarget).constData(), Encoded(strLock).constData()) == 0
                 && QDir().mkdir(strLock + ".1");
         },
         "x.lock.2"},
    };
    for (const stCase& stCase : c_stCases) {
        SCOPED_TRACE(stCase.szWhat);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString strLock = dir.filePath("x.lock");
        const QString strTarget = dir.filePath("target");
        ASSERT_TRUE(PlantFile(strTarget, 0600, 0));
        ASSERT_TRUE(stCase.plant(strLock, strTarget));

        EXPECT_EQ(TakeInstanceLock(strLock), enInstanceLockTaken);
        // A second taker (another open file, as another process has) is refused.
        EXPECT_EQ(TakeInstanceLock(strLock), enInstanceLockHeld);
        const QString strLocked = dir.filePath(stCase.szLockName);
        struct stat stLocked = {};
        ASSERT_EQ(lstat(Encoded(strLocked).constData(), &stLocked), 0);
        EXPECT_TRUE(S_ISREG(stLocked.st_mode));
        EXPECT_EQ(stLocked.st_mode & 0777, mode_t(0600));
        EXPECT_EQ(ReadFileBytes(strTarget), QByteArray("planted\n"));
        EXPECT_FALSE(QFile::exists(strTarget + ".missing"));
    }
}

// In a directory that another user could change, no lock is taken at all
// (the service then runs as without a check).
TEST(InstanceLock, DirectoryOfAnotherUserIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strSub = dir.filePath("foreign");
    ASSERT_TRUE(QDir().mkdir(strSub));
    ASSERT_EQ(chown(Encoded(strSub).constData(), c_uidNobody, c_uidNobody), 0);
    EXPECT_EQ(TakeInstanceLock(strSub + "/x.lock"), enInstanceLockUnavailable);
    EXPECT_FALSE(QFileInfo::exists(strSub + "/x.lock"));
}
