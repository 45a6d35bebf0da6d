#include "UtilInstanceLock.h"

#include "InstallPaths.h"
#include "UtilSafeFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char c_szInstanceLockFile[] = VELQOR_TEMP_DIR "printer-monitor.lock";

namespace {

// Names tried before giving up: the lock file and its fall-backs.
constexpr int c_iLockNames = 16;

constexpr mode_t c_modeLockFile = 0600;

// The descriptor that holds the lock; open until the process ends.
int s_iLockFd = -1;

// Whether the entry behind iFd can serve as the lock: a regular file of
// this user that nobody else may open. Only root can change any of that,
// so every instance judges a name the same way.
bool is_lock_file(int iFd)
{
    struct stat stFile = {};
    return fstat(iFd, &stFile) == 0 && S_ISREG(stFile.st_mode) && stFile.st_uid == geteuid()
        && (stFile.st_mode & 077) == 0;
}

} // namespace

// Opens the first usable name of the sequence and tries to lock it.
enInstanceLock TakeInstanceLock(const QString& strLockPath)
{
    if (!MakeTrustedDir(QFileInfo(strLockPath).path()))
        return enInstanceLockUnavailable;
    for (int i = 0; i < c_iLockNames; ++i) {
        const QString strName = i == 0 ? strLockPath : strLockPath + "." + QString::number(i);
        const QByteArray baName = QFile::encodeName(strName);
        // Read-only and without truncation: the file's content is never touched.
        const int iFd = open(baName.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                             c_modeLockFile);
        if (iFd < 0) {
            struct stat stEntry = {};
            if (lstat(baName.constData(), &stEntry) == 0)
                continue; // a link or something else that cannot be opened
            return enInstanceLockUnavailable;
        }
        if (!is_lock_file(iFd)) {
            close(iFd);
            continue;
        }
        if (flock(iFd, LOCK_EX | LOCK_NB) == 0) {
            s_iLockFd = iFd;
            return enInstanceLockTaken;
        }
        const int iErr = errno;
        close(iFd);
        return iErr == EWOULDBLOCK ? enInstanceLockHeld : enInstanceLockUnavailable;
    }
    return enInstanceLockUnavailable;
}

bool HoldsInstanceLock()
{
    return s_iLockFd >= 0;
}
