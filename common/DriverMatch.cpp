#include "DriverMatch.h"

#include "InstallPaths.h"
#include "ModelInfo.h"

#include <QFile>
#include <QStringList>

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

// Reads the queue's PPD line by line up to the first matching model line.
bool CheckDriverMatch(const QString& strQueueName, QString& strModel)
{
    // A missing file fails to open as well; no separate look first.
    QFile filePpd(QString(CUPS_PPD_DIR) + strQueueName + ".ppd");
    if (!filePpd.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // The service tests every queue's PPD every 5 s: lines go into one
    // buffer, and only a "*ModelName" line is decoded (no Latin-1 letter
    // folds to an ASCII one, so the byte test is the same). A line longer
    // than the buffer arrives in pieces; only its first piece can start it.
    char szLine[1024];
    bool bLineStart = true;
    bool bMatch = false;
    while (!bMatch) {
        const qint64 llLen = filePpd.readLine(szLine, sizeof szLine);
        if (llLen <= 0)
            break;
        const bool bStartsLine = bLineStart;
        bLineStart = szLine[llLen - 1] == '\n';
        if (!bStartsLine || qstrnicmp(szLine, "*ModelName", 10) != 0)
            continue;
        QByteArray baLine(szLine, static_cast<int>(llLen));
        if (!bLineStart) {
            baLine += filePpd.readLine(); // the rest of the line, as one
            bLineStart = true;
        }
        // Bytes up to the first zero byte, one character per byte.
        bMatch = MatchModelNameLine(QString::fromLatin1(baLine.constData()), strModel);
    }
    filePpd.close();
    return bMatch;
}
