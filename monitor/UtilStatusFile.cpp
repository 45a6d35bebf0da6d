#include "UtilStatusFile.h"

#include "InstallPaths.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Writes all bytes, going on after short writes and interruptions.
bool write_all(int iFd, const unsigned char* pData, uint64_t ulLen)
{
    uint64_t ulDone = 0;
    while (ulDone < ulLen) {
        const ssize_t lWritten = write(iFd, pData + ulDone, ulLen - ulDone);
        if (lWritten < 0 && errno == EINTR)
            continue;
        if (lWritten <= 0)
            return false;
        ulDone += static_cast<uint64_t>(lWritten);
    }
    return true;
}

// Creates strTemp with the bytes and, with bSync, flushes them to disk.
bool write_synced(const QByteArray& tempPath, const unsigned char* pData, uint64_t ulLen, bool bSync = true)
{
    const int iFd = open(tempPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (iFd < 0)
        return false;
    const bool bWritten = write_all(iFd, pData, ulLen) && (!bSync || fsync(iFd) == 0);
    return close(iFd) == 0 && bWritten;
}

} // namespace

// A plain file name: nothing that climbs out of or names the directory.
bool IsStatusFileName(const QString& strName)
{
    return !strName.isEmpty() && strName != "." && strName != ".." && !strName.contains('/')
        && !strName.contains(QChar(0));
}

// Path of a printer's status file.
QString StatusFilePath(const QString& strName)
{
    return QString(VELQOR_CFG_DIR) + strName + ".dat";
}

// The status files of a directory, as the service and its readers see them.
QStringList ListStatusFileNames(const QString& strDir)
{
    return QDir(strDir).entryList({QStringLiteral("*.dat")},
                                  QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::CaseSensitive, QDir::Name);
}

// Temporary name of a status file while it is written.
QString StatusFileTempPath(const QString& strStatusPath)
{
    return strStatusPath + ".tmp";
}

// Replaces the file with exactly the given bytes, or leaves it untouched.
bool WriteStatusFile(const QString& strPath, const unsigned char* pData, uint64_t ulLen)
{
    return PrepareStatusFile(strPath, pData, ulLen) && CommitStatusFile(strPath);
}

// Writes the bytes under the temporary name, synced.
bool PrepareStatusFile(const QString& strPath, const unsigned char* pData, uint64_t ulLen)
{
    if (write_synced(QFile::encodeName(StatusFileTempPath(strPath)), pData, ulLen))
        return true;
    DropStatusFile(strPath);
    return false;
}

// Renames the prepared temporary over the status file.
bool CommitStatusFile(const QString& strPath)
{
    const QByteArray tempPath = QFile::encodeName(StatusFileTempPath(strPath));
    if (std::rename(tempPath.constData(), QFile::encodeName(strPath).constData()) == 0)
        return true;
    unlink(tempPath.constData());
    return false;
}

// Removes a prepared temporary that is not to become the status file.
void DropStatusFile(const QString& strPath)
{
    unlink(QFile::encodeName(StatusFileTempPath(strPath)).constData());
}

// Replaces a small file whole, without waiting for the disk.
bool ReplaceFileWhole(const QString& strPath, const QByteArray& data)
{
    const QByteArray tempPath = QFile::encodeName(StatusFileTempPath(strPath));
    if (write_synced(tempPath, reinterpret_cast<const unsigned char*>(data.constData()),
                     static_cast<uint64_t>(data.size()), false)
        && std::rename(tempPath.constData(), QFile::encodeName(strPath).constData()) == 0)
        return true;
    unlink(tempPath.constData());
    return false;
}
