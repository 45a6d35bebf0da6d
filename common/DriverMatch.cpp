#include "DriverMatch.h"

#include "InstallPaths.h"
#include "ModelInfo.h"

#include <QFile>
#include <QIODevice>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// PPD lines are at most 255 bytes by the format's rules. A longer line is
// passed over whole, so one huge line cannot make the reader hold it.
constexpr qint64 c_iPpdLineMax = 4096;

// Reads the next line into pBuf (NUL-terminated, line end kept). A line
// longer than the buffer is read to its end in pieces and comes back empty.
// False at the end of the data.
bool read_bounded_line(QIODevice& device, char* pBuf, qint64 iBufSize)
{
    qint64 iLen = device.readLine(pBuf, iBufSize);
    if (iLen <= 0)
        return false;
    if (pBuf[iLen - 1] == '\n' || device.atEnd())
        return true;
    do {
        iLen = device.readLine(pBuf, iBufSize);
    } while (iLen > 0 && pBuf[iLen - 1] != '\n');
    pBuf[0] = '\0';
    return true;
}

// Opens the PPD without blocking and only when it is a regular file: a FIFO
// in its place would block the open or the reads until someone writes to
// it, a device could be read for ever. -1 when it is not usable.
int open_regular_file(const QString& strPath)
{
    const int iFd = open(QFile::encodeName(strPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (iFd < 0)
        return -1;
    struct stat stInfo;
    if (fstat(iFd, &stInfo) != 0 || !S_ISREG(stInfo.st_mode)) {
        close(iFd);
        return -1;
    }
    return iFd;
}

} // namespace

// Tests one PPD line against the model table's display names.
bool MatchModelNameLine(const QString& strLine, QString& strModel)
{
    if (!strLine.startsWith("*ModelName", Qt::CaseInsensitive))
        return false;
    const QStringList listPieces = strLine.split(':', Qt::SkipEmptyParts);
    if (listPieces.size() < 2)
        return false;
    QString strValue = listPieces.at(1).trimmed();
    // Each quote is dropped on its own, so a value with only an opening
    // quote still counts.
    if (strValue.startsWith('"'))
        strValue.remove(0, 1);
    if (strValue.endsWith('"'))
        strValue.chop(1);
    for (int i = 0; i < c_iModelCount; ++i) {
        if (strValue.compare(c_stModelInfoList[i].strModelName, Qt::CaseInsensitive) == 0) {
            strModel = strValue;
            return true;
        }
    }
    return false;
}

// Reads PPD content line by line up to the first matching model line.
bool FindModelNameInPpd(QIODevice& device, QString& strModel)
{
    // The service tests every queue's PPD every 5 s: only a "*ModelName"
    // line is decoded (no Latin-1 letter folds to an ASCII one, so the byte
    // test is the same).
    char szLine[c_iPpdLineMax + 1];
    while (read_bounded_line(device, szLine, sizeof(szLine))) {
        if (qstrnicmp(szLine, "*ModelName", 10) != 0)
            continue;
        // Bytes up to the first zero byte, one character per byte.
        if (MatchModelNameLine(QString::fromLatin1(szLine), strModel))
            return true;
    }
    return false;
}

// Reads the queue's PPD up to the first matching model line.
bool CheckDriverMatch(const QString& strQueueName, QString& strModel)
{
    const QString strPath = QString(CUPS_PPD_DIR) + strQueueName + ".ppd";
    if (!QFile::exists(strPath))
        return false;
    const int iFd = open_regular_file(strPath);
    if (iFd < 0)
        return false;
    bool bMatch = false;
    QFile filePpd;
    if (filePpd.open(iFd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::DontCloseHandle)) {
        bMatch = FindModelNameInPpd(filePpd, strModel);
        filePpd.close();
    }
    close(iFd);
    return bMatch;
}
