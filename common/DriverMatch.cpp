#include "DriverMatch.h"

#include "InstallPaths.h"
#include "ModelInfo.h"

#include <QFile>
#include <QIODevice>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

// PPD lines are at most 255 bytes by the format's rules; a longer model
// line is passed over.
constexpr qint64 c_iPpdLineMax = 4096;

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

// Finds the first matching "*ModelName" line in PPD bytes fed block by
// block. Only a line that starts with "*ModelName" is kept and decoded; every
// other line is passed over where it lies, and so is a model line longer
// than any real PPD line, so one huge line cannot make the reader hold it.
class PpdModelScan
{
public:
    explicit PpdModelScan(QString& strModel) : m_strModel(strModel) {}

    // Takes the next block; true once a model line has matched.
    bool Feed(const char* pBlock, qint64 llLen)
    {
        const char* p = pBlock;
        const char* const pEnd = pBlock + llLen;
        while (!m_bMatch && p < pEnd) {
            const char* pNewline = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(pEnd - p)));
            const char* pPieceEnd = pNewline ? pNewline + 1 : pEnd;
            if (!m_bSkipLine)
                KeepPiece(p, pPieceEnd - p);
            if (pNewline) {
                if (!m_baLine.isEmpty())
                    m_bMatch = match_model_line(m_baLine, m_strModel);
                m_baLine.clear();
                m_bSkipLine = false;
            }
            p = pPieceEnd;
        }
        return m_bMatch;
    }

    // Ends the data: the last line may have no line end.
    bool Finish()
    {
        if (!m_bMatch && !m_baLine.isEmpty())
            m_bMatch = match_model_line(m_baLine, m_strModel);
        m_baLine.clear();
        return m_bMatch;
    }

private:
    // Adds a piece of the current line while it is, or may be, a model line.
    void KeepPiece(const char* p, qint64 llLen)
    {
        if (m_baLine.isEmpty() && classify_line_start(p, llLen) == enLineStartOther) {
            m_bSkipLine = true;
            return;
        }
        if (m_baLine.size() + llLen > c_iPpdLineMax) {
            m_bSkipLine = true;
            m_baLine.clear();
            return;
        }
        m_baLine.append(p, static_cast<int>(llLen));
        if (classify_line_start(m_baLine.constData(), m_baLine.size()) == enLineStartOther) {
            m_bSkipLine = true;
            m_baLine.clear();
        }
    }

    QString& m_strModel;
    QByteArray m_baLine; // the current line while it is, or may be, a model line
    bool m_bSkipLine = false;
    bool m_bMatch = false;
};

// Opens the PPD without blocking and only when it is a regular file: a FIFO
// in its place would block the open or the reads until someone writes to
// it, a device could be read for ever. -1 when it is not usable.
int open_regular_file(const QByteArray& baPath)
{
    const int iFd = open(baPath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (iFd < 0)
        return -1;
    struct stat stInfo;
    if (fstat(iFd, &stInfo) != 0 || !S_ISREG(stInfo.st_mode)) {
        close(iFd);
        return -1;
    }
    return iFd;
}

// Feeds blocks from readBlock (bytes read, 0 at the end, negative on an
// error) to a model line scan until it matches or the data ends.
template <typename ReadBlock>
bool scan_ppd_blocks(ReadBlock readBlock, QString& strModel)
{
    PpdModelScan scan(strModel);
    char szBlock[16384];
    for (;;) {
        const qint64 llRead = readBlock(szBlock, static_cast<qint64>(sizeof szBlock));
        if (llRead <= 0)
            return scan.Finish();
        if (scan.Feed(szBlock, llRead))
            return true;
    }
}

} // namespace

// Reads PPD content from an open device up to the first matching model line.
bool FindModelNameInPpd(QIODevice& device, QString& strModel)
{
    return scan_ppd_blocks([&device](char* pBlock, qint64 llMax) { return device.read(pBlock, llMax); }, strModel);
}

// Reads the queue's PPD in blocks up to the first matching model line.
bool CheckDriverMatch(const QString& strQueueName, QString& strModel)
{
    // A missing file fails to open as well; no separate look first.
    const int iFd = open_regular_file(QFile::encodeName(QString(CUPS_PPD_DIR) + strQueueName + ".ppd"));
    if (iFd < 0)
        return false;
    // The service tests every queue's PPD every 5 s: plain reads in blocks.
    const bool bMatch = scan_ppd_blocks(
        [iFd](char* pBlock, qint64 llMax) {
            ssize_t lRead = 0;
            while ((lRead = read(iFd, pBlock, static_cast<size_t>(llMax))) < 0 && errno == EINTR) {
            }
            return static_cast<qint64>(lRead);
        },
        strModel);
    close(iFd);
    return bMatch;
}
