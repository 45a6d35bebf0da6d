#include "UtilSafeFile.h"

#include "UtilLog.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t c_modeOthersWrite = S_IWGRP | S_IWOTH;

// Length of the ".tmp" ending of a unique file's name.
constexpr int c_iUniqueSuffixLen = 4;
// Length of the random part mkostemps puts in front of it.
constexpr int c_iUniqueRandomLen = 6;

// The path without trailing slashes: "dir/" would follow a link named dir.
QByteArray without_trailing_slash(QByteArray baPath)
{
    while (baPath.size() > 1 && baPath.endsWith('/'))
        baPath.chop(1);
    return baPath;
}

// Only this process's user and root may own what it trusts.
bool is_trusted_owner(uid_t uid)
{
    return uid == geteuid() || uid == 0;
}

// A directory above the target: nobody else can rename or remove the way
// down, so it is not writable by group or others, or it is sticky (others
// cannot rename or remove what is not theirs, as in /tmp).
bool is_closed_parent_mode(mode_t mode)
{
    return (mode & c_modeOthersWrite) == 0 || (mode & S_ISVTX) != 0;
}

// The target directory itself: nobody else can add entries, so not writable
// by group or others, sticky or not (a sticky directory still lets anybody
// create any name that is free, a status file or a lock name among them).
bool is_closed_target_mode(mode_t mode)
{
    return (mode & c_modeOthersWrite) == 0;
}

// Every directory above baDir, resolved, up to "/": a real directory of a
// trusted owner that nobody else can change.
bool are_parents_trusted(const QByteArray& baDir)
{
    const int iSlash = baDir.lastIndexOf('/');
    const QByteArray baParent = iSlash > 0 ? baDir.left(iSlash) : QByteArray(iSlash == 0 ? "/" : ".");
    char szReal[PATH_MAX];
    if (realpath(baParent.constData(), szReal) == nullptr)
        return false;
    QByteArray baWalk(szReal);
    for (;;) {
        struct stat stDir = {};
        if (lstat(baWalk.constData(), &stDir) != 0 || !S_ISDIR(stDir.st_mode) || !is_trusted_owner(stDir.st_uid)
            || !is_closed_parent_mode(stDir.st_mode))
            return false;
        if (baWalk == "/")
            return true;
        const int iUp = baWalk.lastIndexOf('/');
        baWalk = iUp > 0 ? baWalk.left(iUp) : QByteArray("/");
    }
}

// The directory itself: opened without following a link, owned by a
// trusted owner; a directory of our own that others may write to is
// closed first.
bool is_dir_itself_trusted(const QByteArray& baDir)
{
    const int iFd = open(baDir.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (iFd < 0)
        return false;
    struct stat stDir = {};
    bool bTrusted = fstat(iFd, &stDir) == 0 && is_trusted_owner(stDir.st_uid);
    if (bTrusted && !is_closed_target_mode(stDir.st_mode))
        bTrusted = stDir.st_uid == geteuid() && fchmod(iFd, stDir.st_mode & 07777 & ~c_modeOthersWrite) == 0;
    close(iFd);
    return bTrusted;
}

// IsTrustedDir on an encoded path, with or without a log line on refusal.
bool check_dir(const QByteArray& baPath, bool bLog)
{
    const QByteArray baDir = without_trailing_slash(baPath);
    if (are_parents_trusted(baDir) && is_dir_itself_trusted(baDir))
        return true;
    if (bLog)
        LOG_WRITE("directory %s not trusted, nothing written there", baDir.constData());
    return false;
}

// The directory a file path lies in, encoded.
QByteArray dir_of(const QString& strPath)
{
    return QFile::encodeName(QFileInfo(strPath).path());
}

// Writes all bytes, going on after short writes and interruptions.
bool write_all(int iFd, const char* pData, qint64 llLen)
{
    qint64 llDone = 0;
    while (llDone < llLen) {
        const ssize_t lWritten = write(iFd, pData + llDone, static_cast<size_t>(llLen - llDone));
        if (lWritten < 0 && errno == EINTR)
            continue;
        if (lWritten <= 0)
            return false;
        llDone += lWritten;
    }
    return true;
}

// Creates the missing directory baDir with mode 0755, whatever the umask.
bool make_dir(const QByteArray& baDir)
{
    if (mkdir(baDir.constData(), c_modeDir) != 0)
        return errno == EEXIST;
    const int iFd = open(baDir.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (iFd < 0)
        return false;
    const bool bSet = fchmod(iFd, c_modeDir) == 0;
    close(iFd);
    return bSet;
}

} // namespace

// The directory and everything above it can be changed by no one else.
bool IsTrustedDir(const QString& strDir)
{
    return check_dir(QFile::encodeName(strDir), true);
}

// Creates the directory (and its parents) with explicit modes, then checks it.
bool MakeTrustedDir(const QString& strDir)
{
    const QByteArray baDir = without_trailing_slash(QFile::encodeName(strDir));
    for (int iSlash = baDir.indexOf('/', 1); iSlash > 0; iSlash = baDir.indexOf('/', iSlash + 1))
        make_dir(baDir.left(iSlash));
    make_dir(baDir);
    return check_dir(baDir, true);
}

// A new file under a name no other writer uses, mode set on the descriptor.
int CreateUniqueFile(const QString& strStem, mode_t modeFile, QString& strCreated)
{
    if (!check_dir(dir_of(strStem), true))
        return -1;
    QByteArray baTemplate = QFile::encodeName(strStem) + ".XXXXXX.tmp";
    const int iFd = mkostemps(baTemplate.data(), c_iUniqueSuffixLen, O_CLOEXEC);
    if (iFd < 0)
        return -1;
    if (fchmod(iFd, modeFile) != 0) {
        close(iFd);
        unlink(baTemplate.constData());
        return -1;
    }
    strCreated = QFile::decodeName(baTemplate);
    return iFd;
}

// The bytes in a new unique file next to strPath.
QString WriteUniqueFile(const QString& strPath, const QByteArray& data, mode_t modeFile, bool bSync)
{
    QString strTemp;
    const int iFd = CreateUniqueFile(strPath, modeFile, strTemp);
    if (iFd < 0)
        return QString();
    const bool bWritten = write_all(iFd, data.constData(), data.size()) && (!bSync || fsync(iFd) == 0);
    if (close(iFd) == 0 && bWritten)
        return strTemp;
    unlink(QFile::encodeName(strTemp).constData());
    return QString();
}

// Renames the unique file into place.
bool CommitUniqueFile(const QString& strTemp, const QString& strPath)
{
    const QByteArray baTemp = QFile::encodeName(strTemp);
    if (std::rename(baTemp.constData(), QFile::encodeName(strPath).constData()) == 0)
        return true;
    unlink(baTemp.constData());
    return false;
}

// Replaces the file whole, or leaves it untouched.
bool ReplaceFileSafely(const QString& strPath, const QByteArray& data, mode_t modeFile, bool bSync)
{
    const QString strTemp = WriteUniqueFile(strPath, data, modeFile, bSync);
    return !strTemp.isEmpty() && CommitUniqueFile(strTemp, strPath);
}

// Removes a directory entry, only in a directory no one else can change
// (elsewhere the path might lead into another directory by now).
bool RemoveFileSafely(const QString& strPath)
{
    return check_dir(dir_of(strPath), true) && unlink(QFile::encodeName(strPath).constData()) == 0;
}

// Opens a file of our own for appending; nothing else.
int OpenAppendSafely(const QString& strPath, mode_t modeFile)
{
    if (!check_dir(dir_of(strPath), false))
        return -1;
    // Non-blocking: a FIFO under the name must not hold the writer.
    const int iFd = open(QFile::encodeName(strPath).constData(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, modeFile);
    if (iFd < 0)
        return -1;
    struct stat stFile = {};
    if (fstat(iFd, &stFile) == 0 && S_ISREG(stFile.st_mode) && stFile.st_uid == geteuid() && stFile.st_nlink == 1)
        return iFd;
    close(iFd);
    return -1;
}

// A regular file's bytes; a link, FIFO or device is not read.
bool ReadRegularFile(const QString& strPath, QByteArray& data, qint64 llMaxBytes)
{
    const int iFd = open(QFile::encodeName(strPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (iFd < 0)
        return false;
    struct stat stFile = {};
    bool bRead = fstat(iFd, &stFile) == 0 && S_ISREG(stFile.st_mode);
    data.clear();
    char acBuf[8192];
    while (bRead && data.size() < llMaxBytes) {
        const ssize_t lRead = read(iFd, acBuf, sizeof acBuf);
        if (lRead < 0 && errno == EINTR)
            continue;
        if (lRead < 0)
            bRead = false;
        if (lRead <= 0)
            break;
        data.append(acBuf, static_cast<int>(qMin<qint64>(lRead, llMaxBytes - data.size())));
    }
    close(iFd);
    return bRead;
}

// Changes the mode of a plain file of ours, never through a link.
bool SetFileModeSafely(const QString& strPath, mode_t modeFile)
{
    const int iFd = open(QFile::encodeName(strPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (iFd < 0)
        return false;
    struct stat stFile = {};
    const bool bSet = fstat(iFd, &stFile) == 0 && S_ISREG(stFile.st_mode) && stFile.st_uid == geteuid()
        && stFile.st_nlink == 1 && ((stFile.st_mode & 07777) == modeFile || fchmod(iFd, modeFile) == 0);
    close(iFd);
    return bSet;
}

// The stem of a unique file's name (stem + "." + six letters or digits +
// ".tmp"); empty when baName is not one.
static QByteArray unique_file_stem(const QByteArray& baName)
{
    const int iStemEnd = baName.size() - c_iUniqueSuffixLen - c_iUniqueRandomLen - 1;
    if (iStemEnd < 1 || !baName.endsWith(".tmp") || baName.at(iStemEnd) != '.')
        return QByteArray();
    for (int i = iStemEnd + 1; i < iStemEnd + 1 + c_iUniqueRandomLen; ++i) {
        const char ch = baName.at(i);
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')))
            return QByteArray();
    }
    return baName.left(iStemEnd);
}

// Reads the directory through a descriptor opened without following a
// link, and judges and removes each entry relative to it.
int SweepUniqueFiles(const QString& strDir, const std::function<bool(const QByteArray&)>& fnOurStem)
{
    const QByteArray baDir = without_trailing_slash(QFile::encodeName(strDir));
    if (!check_dir(baDir, false))
        return 0;
    const int iDirFd = open(baDir.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (iDirFd < 0)
        return 0;
    DIR* pDir = fdopendir(iDirFd);
    if (pDir == nullptr) {
        close(iDirFd);
        return 0;
    }
    int iRemoved = 0;
    while (const dirent* pEntry = readdir(pDir)) {
        const QByteArray baStem = unique_file_stem(QByteArray(pEntry->d_name));
        if (baStem.isEmpty() || !fnOurStem(baStem))
            continue;
        struct stat stFile = {};
        if (fstatat(iDirFd, pEntry->d_name, &stFile, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(stFile.st_mode)
            && stFile.st_uid == 0 && unlinkat(iDirFd, pEntry->d_name, 0) == 0)
            ++iRemoved;
    }
    closedir(pDir);
    return iRemoved;
}
