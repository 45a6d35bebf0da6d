#include "UtilFirmwareImage.h"

#include "UtilLog.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

UtilFirmwareImage::~UtilFirmwareImage()
{
    if (m_iFd >= 0)
        close(m_iFd);
}

// O_NONBLOCK: the name may have been given to a FIFO or a device after the
// user's click, and opening one of those must not wait for a writer or a
// carrier. The check is made on the descriptor itself, never by name again.
bool UtilFirmwareImage::Open(const QString& strPath)
{
    const QByteArray path = strPath.toLocal8Bit();
    const int iFd = open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (iFd < 0)
        return false;
    LOG_WRITE("open %s success\n", path.constData());
    struct stat stInfo;
    if (fstat(iFd, &stInfo) != 0 || !S_ISREG(stInfo.st_mode) || stInfo.st_size > INT_MAX) {
        close(iFd);
        return false;
    }
    m_iFd = iFd;
    m_iLength = int(stInfo.st_size);
    LOG_WRITE("len=%d\n", m_iLength);
    return true;
}

// pread keeps no file position, so every attempt can read the image again
// from its first byte on the same descriptor.
bool UtilFirmwareImage::ReadAt(int iOffset, char* pBuffer, int iSize) const
{
    if (m_iFd < 0)
        return false;
    int iDone = 0;
    while (iDone < iSize) {
        const ssize_t iRead = pread(m_iFd, pBuffer + iDone, size_t(iSize - iDone), off_t(iOffset) + iDone);
        if (iRead < 0 && errno == EINTR)
            continue;
        if (iRead <= 0)
            return false;
        iDone += int(iRead);
    }
    return true;
}
