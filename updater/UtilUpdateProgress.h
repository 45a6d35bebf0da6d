#pragma once

#include <QDialog>
#include <QString>

class QCloseEvent;
class QLabel;
class QProgressBar;

// The modal dialog over the window while a firmware update runs: the
// attempt and the bytes the printer has taken. It has no cancel and cannot
// be closed by the user, since a half-sent image is worse than a finished
// one; it closes itself when the update is done.
class UtilUpdateProgress : public QDialog
{
    Q_OBJECT

public:
    UtilUpdateProgress(const QString& strPrinter, QWidget* parent);

    // Escape would reject the dialog; refused until the update is done.
    void reject() override;

public slots:
    // Attempt iAttempt (from 1) has sent iSent of iLength bytes.
    void SlotProgress(int iAttempt, int iSent, int iLength);
    // The update has ended; the dialog may close now.
    void SlotTaskDone();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* m_pLabelProgress;
    QProgressBar* m_pProgressBar;
    bool m_bDone = false;
};
