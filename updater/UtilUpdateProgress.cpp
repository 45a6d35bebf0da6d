#include "UtilUpdateProgress.h"

#include "TrdFirmwareUpdate.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

// Narrower than the window, wide enough for the progress lines of any image
// size; the dialog keeps this size, so it does not jump while it counts.
static const int c_iDialogWidth = 400;

// Title of the window, no close button, the image read as the first step.
UtilUpdateProgress::UtilUpdateProgress(const QString& strPrinter, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_pLabelProgress(new QLabel("正在读取升级文件，请稍候……", this))
    , m_pProgressBar(new QProgressBar(this))
{
    setObjectName("dialogProgress");
    setWindowTitle(parent ? parent->windowTitle() : QString());
    setModal(true);

    QLabel* pLabelPrinter = new QLabel("正在升级打印机 " + strPrinter + "，请勿断开电源！", this);
    pLabelPrinter->setObjectName("labelPrinter");
    // A long queue name wraps instead of widening the dialog.
    pLabelPrinter->setWordWrap(true);
    m_pLabelProgress->setObjectName("labelProgress");
    // Room for the attempt line and the byte line from the start.
    m_pLabelProgress->setMinimumHeight(2 * m_pLabelProgress->fontMetrics().lineSpacing());
    m_pProgressBar->setObjectName("progressBar");
    m_pProgressBar->setRange(0, 1);
    m_pProgressBar->setValue(0);

    QVBoxLayout* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(pLabelPrinter);
    pLayout->addWidget(m_pLabelProgress);
    pLayout->addWidget(m_pProgressBar);
    setFixedSize(c_iDialogWidth, hasHeightForWidth() ? heightForWidth(c_iDialogWidth) : sizeHint().height());
}

// Each attempt resends the whole image, so the bar starts again from zero.
void UtilUpdateProgress::SlotProgress(int iAttempt, int iSent, int iLength)
{
    m_pLabelProgress->setText(QString("第 %1 次尝试（共 %2 次）\n已发送 %3 / %4 字节")
                                  .arg(iAttempt)
                                  .arg(TrdFirmwareUpdate::c_iAttempts)
                                  .arg(iSent)
                                  .arg(iLength));
    // An empty image still shows a bar, not the busy indicator of a 0..0 range.
    m_pProgressBar->setRange(0, iLength > 0 ? iLength : 1);
    m_pProgressBar->setValue(iSent);
}

// From now on the dialog may go; it closes itself at once.
void UtilUpdateProgress::SlotTaskDone()
{
    m_bDone = true;
    accept();
}

// Escape ends a dialog by rejecting it; not while the update runs.
void UtilUpdateProgress::reject()
{
    if (m_bDone)
        QDialog::reject();
}

// The title bar has no close button, but a window manager may still ask.
void UtilUpdateProgress::closeEvent(QCloseEvent* event)
{
    if (m_bDone)
        QDialog::closeEvent(event);
    else
        event->ignore();
}
