#include "UtilStatusFile.h"

#include "InstallPaths.h"
#include "UtilSafeFile.h"

#include <QDir>

#include <algorithm>
#include <climits>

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
// The suffix is tested directly: a name filter would make Qt compile a
// regular expression, which maps and runs the PCRE library in the service
// (about 0.4 MiB of resident memory) for a test a suffix comparison does.
QStringList ListStatusFileNames(const QString& strDir)
{
    QStringList listName =
        QDir(strDir).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    listName.erase(std::remove_if(listName.begin(), listName.end(),
                                  [](const QString& strName) { return !strName.endsWith(QLatin1String(".dat")); }),
                   listName.end());
    return listName;
}

// Replaces the file with exactly the given bytes, or leaves it untouched.
bool WriteStatusFile(const QString& strPath, const unsigned char* pData, uint64_t ulLen)
{
    const QString strTemp = PrepareStatusFile(strPath, pData, ulLen);
    return !strTemp.isEmpty() && CommitStatusFile(strTemp, strPath);
}

// Writes the bytes under a temporary name of this writer's own, synced.
QString PrepareStatusFile(const QString& strPath, const unsigned char* pData, uint64_t ulLen)
{
    if (ulLen > static_cast<uint64_t>(INT_MAX))
        return QString();
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(pData), static_cast<int>(ulLen));
    return WriteUniqueFile(strPath, data, c_uStatusFileMode, true);
}

// Renames the prepared temporary over the status file.
bool CommitStatusFile(const QString& strTemp, const QString& strPath)
{
    return CommitUniqueFile(strTemp, strPath);
}

// Removes a prepared temporary that is not to become the status file.
void DropStatusFile(const QString& strTemp)
{
    RemoveFileSafely(strTemp);
}

// Replaces a small file whole, without waiting for the disk.
bool ReplaceFileWhole(const QString& strPath, const QByteArray& data)
{
    return ReplaceFileSafely(strPath, data, c_uStatusFileMode, false);
}
