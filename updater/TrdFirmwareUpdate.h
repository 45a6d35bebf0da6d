#pragma once

#include <QObject>
#include <QString>

// The update itself, off the GUI thread: opens and checks the image and
// sends it to the printer in up to three complete attempts, 100 ms apart,
// reading it chunk by chunk as it goes out. Touches no widget; what the
// window shows arrives through the queued signals, and the outcome is read
// after the thread has been joined.
class TrdFirmwareUpdate : public QObject
{
    Q_OBJECT

public:
    // The transfer is tried this often.
    static constexpr int c_iAttempts = 3;

    TrdFirmwareUpdate(const QString& strPath, int iVid, int iPid, const QString& strPort,
                      unsigned int uiChunkTimeoutMs);

    // Valid once the thread has ended: whether the image could be opened,
    // passed its check and was read wherever an attempt needed it, and the
    // code of the last attempt (0 when one succeeded).
    bool IsImageRead() const { return m_bImageRead; }
    int GetResult() const { return m_iResult; }

signals:
    // Attempt iAttempt (from 1) has got iSent of the image's iLength bytes
    // to the printer; sent with 0 as every attempt starts.
    void SgnProgress(int iAttempt, int iSent, int iLength);
    // The image is closed and the outcome stored; nothing follows.
    void SgnTaskDone();

public slots:
    // Runs the whole update; the body of the transfer thread.
    void SlotTaskStart();

private:
    // The update up to its outcome; the image is closed when it returns.
    void RunAttempts();

    QString m_strPath;
    int m_iVid;
    int m_iPid;
    QString m_strPort;
    unsigned int m_uiChunkTimeoutMs;
    bool m_bImageRead = false;
    int m_iResult = 0;
};
