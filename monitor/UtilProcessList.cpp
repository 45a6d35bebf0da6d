#include "UtilProcessList.h"

#include <QList>
#include <QStringList>

// The first 15 characters, as ps shows command names.
QString CutProcessName(const QString& strAppName)
{
    return strAppName.left(c_iPsNameLength);
}

// Keeps the lines that mention the name, exactly as printed.
QByteArray FilterPsOutput(const QByteArray& psOutput, const QString& strCutName)
{
    const QByteArray name = strCutName.toLocal8Bit();
    QByteArray result;
    int iStart = 0;
    while (iStart < psOutput.size()) {
        int iEnd = psOutput.indexOf('\n', iStart);
        iEnd = (iEnd < 0) ? psOutput.size() : iEnd + 1;
        const QByteArray line = psOutput.mid(iStart, iEnd - iStart);
        if (line.contains(name))
            result += line;
        iStart = iEnd;
    }
    return result;
}

// Compares the command column with the name, ignoring case.
bool IsProcessLine(const QByteArray& line, const QString& strCutName)
{
    // The listing is read as C text: anything behind a NUL byte is ignored.
    const int iNul = line.indexOf('\0');
    const QString strLine = QString::fromLatin1(iNul < 0 ? line : line.left(iNul));
    const QStringList listPart = strLine.split(' ', Qt::SkipEmptyParts);
    // Columns: process id, terminal, time, command.
    if (listPart.size() <= 3)
        return false;
    return listPart.at(3).trimmed().compare(strCutName, Qt::CaseInsensitive) == 0;
}

// Counts the listing's lines that name the process.
int CountProcessLines(const QByteArray& listing, const QString& strCutName)
{
    int iCount = 0;
    for (const QByteArray& line : listing.split('\n')) {
        if (IsProcessLine(line, strCutName))
            ++iCount;
    }
    return iCount;
}
