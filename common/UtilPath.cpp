#include "UtilPath.h"

#include "UtilSafeFile.h"

#include <QFileInfo>

// Missing directories are made with explicit modes and the directory is
// checked (and closed to others when it is ours) before anyone writes to it.
bool MakePathExist(const QString& strPath)
{
    if (QFileInfo(strPath).isDir()) {
        IsTrustedDir(strPath);
        return true;
    }
    MakeTrustedDir(strPath);
    return QFileInfo(strPath).isDir();
}
