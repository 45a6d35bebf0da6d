#include "TrdFirmwareUpdate.h"

#include "UtilLibusb.h"
#include "UtilLog.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// Pause after every failed attempt, the last one included.
static const useconds_t c_uiRetryPauseUs = 100 * 1000;

// Reads the whole file with one read call; see the header for the outcomes.
bool ReadFirmwareImage(const QString& strPath, char** image, int& length)
{
    FILE* pFile = fopen(strPath.toLocal8Bit().constData(), "rb");
    if (pFile == nullptr)
        return false;
    LOG_WRITE("open %s success\n", strPath.toLocal8Bit().constData());
    fseek(pFile, 0, SEEK_END);
    const long lSize = ftell(pFile);
    fseek(pFile, 0, SEEK_SET);
    if (lSize < 0 || lSize > INT_MAX) {
        fclose(pFile);
        return false;
    }
    length = int(lSize);
    // One byte more keeps an empty image a valid, freeable block.
    *image = static_cast<char*>(malloc(size_t(length) + 1));
    if (*image == nullptr) {
        fclose(pFile);
        return false;
    }
    const size_t uiRead = fread(*image, 1, size_t(length), pFile);
    fclose(pFile);
    LOG_WRITE("len=%d\n", length);
    return uiRead == size_t(length);
}

// Copies what the update needs; the transfer thread runs SlotTaskStart next.
TrdFirmwareUpdate::TrdFirmwareUpdate(const QString& strPath, int iVid, int iPid, const QString& strPort,
                                     unsigned int uiChunkTimeoutMs)
    : m_strPath(strPath)
    , m_iVid(iVid)
    , m_iPid(iPid)
    , m_strPort(strPort)
    , m_uiChunkTimeoutMs(uiChunkTimeoutMs)
{
}

// Image read, attempts until one succeeds, image freed; every attempt starts
// from scratch and resends the whole image.
void TrdFirmwareUpdate::SlotTaskStart()
{
    char* pImage = nullptr;
    int iLength = 0;
    m_bImageRead = ReadFirmwareImage(m_strPath, &pImage, iLength);
    if (m_bImageRead) {
        for (int iAttempt = 1; iAttempt <= c_iAttempts; ++iAttempt) {
            emit SgnProgress(iAttempt, 0, iLength);
            m_iResult = FWUpdateTask(m_iVid, m_iPid, m_strPort, pImage, iLength, m_uiChunkTimeoutMs,
                                     [this, iAttempt, iLength](int iSent) {
                                         emit SgnProgress(iAttempt, iSent, iLength);
                                     });
            if (m_iResult == 0)
                break;
            usleep(c_uiRetryPauseUs);
        }
    }
    free(pImage);
    emit SgnTaskDone();
}
