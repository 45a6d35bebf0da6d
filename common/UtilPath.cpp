#include "UtilPath.h"

#include <QDir>
#include <QFileInfo>

bool MakePathExist(const QString& strPath)
{
    if (QFileInfo(strPath).isDir())
        return true;
    return QDir().mkpath(strPath);
}
