#include "UtilLog.h"

#include "InstallPaths.h"
#include "UtilSafeFile.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

static bool s_bEnable = false;
static int s_iLogIndex = 0;
static QString s_strLogNameTmp;
static QString s_strLogName;
static QMutex s_mutexLog;

// A file larger than this is left behind and the series moves on.
static const qint64 c_iLogRotateSize = 1024 * 1024;
// Log files: written by their program, readable by everyone.
static const mode_t c_modeLogFile = 0644;
// Formatted messages keep at most this many bytes minus the terminator.
static const int c_iLogBufferSize = 1024;

// Full path of file number iIndex of the current series.
static QString LogFileName(int iIndex)
{
    return s_strLogNameTmp + QString::number(iIndex) + ".log";
}

// Switches logging on (starting a new series of files) or off.
void SetLogEnable(bool bEnable)
{
    s_bEnable = bEnable;
    if (!bEnable) {
        s_strLogName.clear();
        return;
    }
    s_iLogIndex = 0;
    s_strLogNameTmp = VELQOR_LOG_DIR;
    MakeTrustedDir(s_strLogNameTmp);
    s_strLogNameTmp += QString::fromLatin1(c_szLogPrefix);
    s_strLogNameTmp += QDateTime::currentDateTime().toString("_yyyyMMdd_hhmmss_");
    s_strLogName = LogFileName(s_iLogIndex);
}

// Moves to the next file of the series once the current one is over 1 MiB;
// checked before writing so a line never straddles two files.
static void RotateIfFull()
{
    struct stat stLog = {};
    if (lstat(QFile::encodeName(s_strLogName).constData(), &stLog) == 0 && stLog.st_size > c_iLogRotateSize) {
        ++s_iLogIndex;
        s_strLogName = LogFileName(s_iLogIndex);
    }
}

// Appends one stamped line to the current log file when logging is on.
void WriteStringLog(const char* file, int line, const char* function, QString format, ...)
{
    if (!s_bEnable)
        return;
    QMutexLocker locker(&s_mutexLog);

    char szMessage[c_iLogBufferSize];
    memset(szMessage, 0, sizeof(szMessage));
    const QByteArray baFormat = format.toLocal8Bit();
    va_list args;
    va_start(args, format);
    vsnprintf(szMessage, sizeof(szMessage), baFormat.constData(), args);
    va_end(args);

    QString strLine = QDateTime::currentDateTime().toString("[yyyy-MM-dd hh:mm:ss.zzz] (");
    strLine += QString::fromLatin1(file);
    strLine += "@" + QString::number(line) + " ";
    strLine += QString::fromLatin1(function);
    strLine += ") ";
    strLine += QString::fromLocal8Bit(szMessage);
    strLine += "\n";

    RotateIfFull();
    // Only a plain file of our own in a trusted log directory is appended
    // to; anything else under the name drops the line.
    const int iFd = OpenAppendSafely(s_strLogName, c_modeLogFile);
    if (iFd >= 0) {
        const QByteArray baLine = strLine.toLocal8Bit();
        // A failed write loses the line, as a file that cannot be opened does.
        const ssize_t lWritten = write(iFd, baLine.constData(), static_cast<size_t>(baLine.size()));
        static_cast<void>(lWritten);
        close(iFd);
    }
}
