#include "TrdFirmwareUpdate.h"

#include "UtilFirmwareImage.h"
#include "UtilLibusb.h"

#include <unistd.h>

// Pause after every failed attempt, the last one included.
static const useconds_t c_uiRetryPauseUs = 100 * 1000;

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

// Image opened and checked once, attempts until one succeeds; every attempt
// starts from scratch and resends the whole image from its first byte. An
// image that can no longer be read ends the update at once: another attempt
// would not read it either.
void TrdFirmwareUpdate::RunAttempts()
{
    UtilFirmwareImage image;
    m_bImageRead = image.Open(m_strPath);
    if (!m_bImageRead)
        return;
    const int iLength = image.GetLength();
    const FWChunkReadFn readChunk = [this, &image](int iOffset, unsigned char* pChunk, int iSize) {
        m_bImageRead = image.ReadAt(iOffset, reinterpret_cast<char*>(pChunk), iSize);
        return m_bImageRead;
    };
    for (int iAttempt = 1; iAttempt <= c_iAttempts; ++iAttempt) {
        SetProgress(iAttempt, 0, iLength);
        m_iResult = FWUpdateTask(m_iVid, m_iPid, m_strPort, readChunk, iLength, m_uiChunkTimeoutMs,
                                 [this, iAttempt, iLength](int iSent) { SetProgress(iAttempt, iSent, iLength); });
        if (m_iResult == 0 || !m_bImageRead)
            return;
        usleep(c_uiRetryPauseUs);
    }
}

// The whole update, then the mark that lets the dialog go.
void TrdFirmwareUpdate::SlotTaskStart()
{
    RunAttempts();
    std::lock_guard<std::mutex> lock(m_mutexProgress);
    m_stProgress.bDone = true;
}

void TrdFirmwareUpdate::SetProgress(int iAttempt, int iSent, int iLength)
{
    std::lock_guard<std::mutex> lock(m_mutexProgress);
    m_stProgress.iAttempt = iAttempt;
    m_stProgress.iSent = iSent;
    m_stProgress.iLength = iLength;
}

stUpdateProgress TrdFirmwareUpdate::GetProgress() const
{
    std::lock_guard<std::mutex> lock(m_mutexProgress);
    return m_stProgress;
}
