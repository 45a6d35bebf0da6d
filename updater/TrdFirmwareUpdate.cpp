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
        emit SgnProgress(iAttempt, 0, iLength);
        m_iResult = FWUpdateTask(m_iVid, m_iPid, m_strPort, readChunk, iLength, m_uiChunkTimeoutMs,
                                 [this, iAttempt, iLength](int iSent) { emit SgnProgress(iAttempt, iSent, iLength); });
        if (m_iResult == 0 || !m_bImageRead)
            return;
        usleep(c_uiRetryPauseUs);
    }
}

// The whole update, then the signal that lets the dialog go.
void TrdFirmwareUpdate::SlotTaskStart()
{
    RunAttempts();
    emit SgnTaskDone();
}
