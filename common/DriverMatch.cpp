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
    QFile filePpd(QString(CUPS_PPD_DIR) + strQueueName + ".ppd");
    if (!filePpd.exists())
        return false;
    if (!filePpd.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool bMatch = false;
    while (!bMatch && !filePpd.atEnd()) {
        const QByteArray baLine = filePpd.readLine();
        // Bytes up to the first zero byte, one character per byte.
        bMatch = MatchModelNameLine(QString::fromLatin1(baLine.constData()), strModel);
    }
    filePpd.close();
    return bMatch;
}
