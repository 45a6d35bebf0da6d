#pragma once

#include <QObject>
#include <QString>

#include <mutex>

// How far the update has come, as the window may show it.
struct stUpdateProgress
{
    int iAttempt = 0;   // the attempt under way, from 1; 0 before the first
    int iSent = 0;      // bytes of the image the printer has taken in it
    int iLength = 0;    // the image's size
    bool bDone = false; // the image is closed and the outcome stored
};

// The update itself, off the GUI thread: opens and checks the image and
// sends it to the printer in up to three complete attempts, 100 ms apart,
// reading it chunk by chunk as it goes out. Touches no widget and posts
// nothing to the GUI thread: the window reads the progress under the
// worker's own lock, and the outcome once the thread has been joined. Both
// hand-overs are ones ThreadSanitizer sees, unlike a queued signal, whose
// event travels through Qt's futex-based lock inside the uninstrumented
// Qt library.
class TrdFirmwareUpdate : public QObject
{
    Q_OBJECT

public:
    // The transfer is tried this often.
    static constexpr int c_iAttempts = 3;

    TrdFirmwareUpdate(const QString& strPath, int iVid, int iPid, const QString& strPort,
                      unsigned int uiChunkTimeoutMs);

    // A copy of the progress so far; any thread.
    stUpdateProgress GetProgress() const;

    // Valid once the thread has been joined: whether the image could be
    // opened, passed its check and was read wherever an attempt needed it,
    // and the code of the last attempt (0 when one succeeded).
    bool IsImageRead() const { return m_bImageRead; }
    int GetResult() const { return m_iResult; }

public slots:
    // Runs the whole update; the body of the transfer thread.
    void SlotTaskStart();

private:
    // The update up to its outcome; the image is closed when it returns.
    void RunAttempts();
    // Attempt iAttempt has got iSent of iLength bytes to the printer.
    void SetProgress(int iAttempt, int iSent, int iLength);

    QString m_strPath;
    int m_iVid;
    int m_iPid;
    QString m_strPort;
    unsigned int m_uiChunkTimeoutMs;
    bool m_bImageRead = false;
    int m_iResult = 0;
    mutable std::mutex m_mutexProgress;
    stUpdateProgress m_stProgress; // guarded by m_mutexProgress
};
