#include "DriverMatch.h"

#include "InstallPaths.h"
#include "ModelInfo.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

namespace {

// What the start of a PPD line says about it.
enum enLineStart {
    enLineStartOther, // not a "*ModelName" line
    enLineStartKey,   // begins with "*ModelName" (any case)
    enLineStartOpen,  // too few bytes yet to tell
};

// Tests the first bytes of a line against "*ModelName", ignoring ASCII case
// (no Latin-1 letter folds to an ASCII one) and skipping carriage returns,
// which a file read in text mode never shows. A zero byte ends the text, as
// the line is taken only up to it.
enLineStart classify_line_start(const char* pBytes, qint64 llLen)
{
    static const char c_szKey[] = "*modelname";
    int iKey = 0;
    for (qint64 i = 0; i < llLen && c_szKey[iKey] != '\0'; ++i) {
        char c = pBytes[i];
        if (c == '\r')
            continue;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != c_szKey[iKey])
            return enLineStartOther;
        ++iKey;
    }
    return c_szKey[iKey] == '\0' ? enLineStartKey : enLineStartOpen;
}

// Tests one whole "*ModelName" line as a text-mode read gives it: without
// carriage returns, up to the first zero byte, one character per byte.
bool match_model_line(QByteArray baLine, QString& strModel)
{
    baLine.replace("\r", "");
    return MatchModelNameLine(QString::fromLatin1(baLine.constData()), strModel);
}

} // namespace

// Reads the queue's PPD line by line up to the first matching model line.
bool CheckDriverMatch(const QString& strQueueName, QString& strModel)
{
    // A missing file fails to open as well; no separate look first. A
    // directory opens but cannot be read: no match either.
    const QByteArray baPath = QFile::encodeName(QString(CUPS_PPD_DIR) + strQueueName + ".ppd");
    const int iFd = open(baPath.constData(), O_RDONLY | O_CLOEXEC);
    if (iFd < 0)
        return false;
    // The service tests every queue's PPD every 5 s: the file is read in
    // blocks, and only a line that starts with "*ModelName" is kept and
    // decoded; every other line is passed over where it lies.
    char szBlock[16384];
    QByteArray baLine; // the current line while it is, or may be, a model line
    bool bSkipLine = false;
    bool bMatch = false;
    while (!bMatch) {
        const ssize_t lRead = read(iFd, szBlock, sizeof szBlock);
        if (lRead < 0 && errno == EINTR)
            continue;
        if (lRead <= 0)
            break;
        const char* p = szBlock;
        const char* const pEnd = szBlock + lRead;
        while (!bMatch && p < pEnd) {
            const char* pNewline = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(pEnd - p)));
            const char* pPieceEnd = pNewline ? pNewline + 1 : pEnd;
            if (!bSkipLine) {
                if (baLine.isEmpty() && classify_line_start(p, pPieceEnd - p) == enLineStartOther) {
                    bSkipLine = true;
                } else {
                    baLine.append(p, static_cast<int>(pPieceEnd - p));
                    if (classify_line_start(baLine.constData(), baLine.size()) == enLineStartOther) {
                        bSkipLine = true;
                        baLine.clear();
                    }
                }
            }
            if (pNewline) {
                if (!baLine.isEmpty())
                    bMatch = match_model_line(baLine, strModel);
                baLine.clear();
                bSkipLine = false;
            }
            p = pPieceEnd;
        }
    }
    // The last line may have no line end.
    if (!bMatch && !baLine.isEmpty())
        bMatch = match_model_line(baLine, strModel);
    close(iFd);
    return bMatch;
}
