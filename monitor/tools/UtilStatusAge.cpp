/*
 * Turns file times and file errors into short English phrases for a person reading printer status.
 * Ages start as a millisecond difference between a file's time and the caller's clock, are rounded
 * to seconds and then worded in at most two units. The heartbeat is judged by its modification
 * time alone and its content is never read, while a status file is read whole up to a limit.
 * Nothing is kept between calls, and failures come back as text instead of being thrown or logged.
 */
#include "UtilStatusAge.h"

#include "PrinterInfo.h"
#include "PrinterState.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file types other than a regular file, in words.
QString FileTypeName(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a plain file");
}

// Why a file operation failed, in fixed English words (strerror would
// follow the locale).
QString ErrnoText(int iErrno)
{
    switch (iErrno) {
    case ENOENT:
        return QStringLiteral("no such file");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    case ENOTDIR:
        return QStringLiteral("a part of the path is not a directory");
    case ELOOP:
        return QStringLiteral("too many symbolic links");
    default:
        return QStringLiteral("error %1").arg(iErrno);
    }
}

QString Timestamp(const QDateTime& dt)
{
    return dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Whole seconds from one time to the other, rounded to the nearest.
qint64 RoundedSecondsBetween(const QDateTime& dtFrom, const QDateTime& dtTo)
{
    return qRound64(double(dtFrom.msecsTo(dtTo)) / 1000.0);
}

} // namespace

QString DescribeAge(qint64 llSeconds)
{
    // A record dated slightly ahead of the clock gives a negative span, which reads as "0 s".
    if (llSeconds < 0)
        llSeconds = 0;
    if (llSeconds < 60)
        return QStringLiteral("%1 s").arg(llSeconds);
    if (llSeconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(llSeconds / 60).arg(llSeconds % 60);
    // The smaller unit is cut, not rounded: 7385 s gives 2 h, and the remaining 185 s gives 3 min,
    // so the last 5 s are dropped.
    if (llSeconds < 86400)
        return QStringLiteral("%1 h %2 min").arg(llSeconds / 3600).arg(llSeconds % 3600 / 60);
    return QStringLiteral("%1 d %2 h").arg(llSeconds / 86400).arg(llSeconds % 86400 / 3600);
}

// The heartbeat is replaced by a rename on every pass, so its time of
// change is the time of the latest pass, whatever the content's time zone.
QString DescribeService(const QString& strHeartbeatPath, const QDateTime& dtNow)
{
    struct stat stInfo;
    if (stat(QFile::encodeName(strHeartbeatPath).constData(), &stInfo) != 0) {
        if (errno == ENOENT)
            return QStringLiteral("not running (no heartbeat file %1)").arg(strHeartbeatPath);
        return QStringLiteral("unknown (heartbeat %1: %2)").arg(strHeartbeatPath, ErrnoText(errno));
    }
    // Widening to 64 bits before multiplying keeps the milliseconds from overflowing where time_t
    // is 32 bits; 12 s and 345678901 ns become 12345 ms.
    const QDateTime dtWritten =
        QDateTime::fromMSecsSinceEpoch(qint64(stInfo.st_mtim.tv_sec) * 1000 + stInfo.st_mtim.tv_nsec / 1000000);
    const qint64 llAge = RoundedSecondsBetween(dtWritten, dtNow);
    const QString strRhythm = QStringLiteral("the service rewrites it every %1 s").arg(c_iHeartbeatRhythmS);
    // Small clock differences are tolerated: an age from -20 to 20 s counts as running, while -21
    // is reported as 21 s ahead.
    if (llAge < -c_iHeartbeatStaleS)
        return QStringLiteral("unknown (heartbeat dated %1 ahead of this clock; %2)")
            .arg(DescribeAge(-llAge), strRhythm);
    if (llAge <= c_iHeartbeatStaleS)
        return QStringLiteral("running (heartbeat %1 ago; %2)").arg(DescribeAge(llAge), strRhythm);
    return QStringLiteral("not running (heartbeat %1 old, at %2; %3)")
        .arg(DescribeAge(llAge), Timestamp(dtWritten), strRhythm);
}

// Opened without blocking (a FIFO planted under the name would otherwise
// hold the tool), then refused unless it is a regular file.
QString ReadStatusFile(const QString& strPath, int iMaxBytes, QByteArray& baContent)
{
    baContent.clear();
    const int fd = open(QFile::encodeName(strPath).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return ErrnoText(errno);
    struct stat stInfo;
    QString strProblem;
    // Checking the open descriptor, not the path, ties the answer to the very file being read,
    // even if the name is replaced meanwhile.
    if (fstat(fd, &stInfo) != 0)
        strProblem = ErrnoText(errno);
    else if (!S_ISREG(stInfo.st_mode))
        strProblem = QStringLiteral("not a regular file (%1)").arg(FileTypeName(stInfo.st_mode));
    // The limit is tested between chunks, so the last one may overshoot: with a limit of 5000, two
    // full reads give 8192 bytes, cut to 5000 below.
    while (strProblem.isEmpty() && baContent.size() < iMaxBytes) {
        char achChunk[4096];
        const ssize_t llRead = read(fd, achChunk, sizeof(achChunk));
        // A signal arrived before any data was read, so the read is simply repeated.
        if (llRead < 0 && errno == EINTR)
            continue;
        if (llRead < 0)
            strProblem = ErrnoText(errno);
        if (llRead <= 0)
            break;
        baContent.append(achChunk, int(llRead));
    }
    close(fd);
    // A read that fails midway must not hand the caller half a record.
    if (!strProblem.isEmpty())
        baContent.clear();
    baContent.truncate(iMaxBytes);
    return strProblem;
}

QString DescribeRecordAge(const QDateTime& dtWritten, const QDateTime& dtNow)
{
    return QStringLiteral("%1 ago (written %2; rewritten when the printer reports a change)")
        .arg(DescribeAge(RoundedSecondsBetween(dtWritten, dtNow)), Timestamp(dtWritten));
}

bool IsKeptWhileIdle(int iConnectType, int iPrinterStatus)
{
    return iConnectType == c_iConnectNet && iPrinterStatus == c_iPrinterStatusReady;
}
