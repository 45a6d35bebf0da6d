// The update under way: the image read and the attempts run off the GUI
// thread, the window keeps painting under a progress dialog, and nothing in
// it takes input until the final message has been answered. The printers are
// emulated (velqor-usb-sim); most take a chunk only once the test has seen
// the dialog show it pending and the window repaint, some never.
#include "ModalAnswer.h"
#include "TestSupport.h"
#include "UsbSim.h"
#include "UtilUpdateProgress.h"
#include "widget.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

using namespace velqortest;

namespace {

const int c_iMiB = 1024 * 1024;
const char c_szSuccess[] = "操作成功，请等待打印机更新完成，更新过程中请勿断开电源。";
const char c_szChunkFailed[] = "与打印机通信失败，请检查打印机状态并重新尝试更新！";
const char c_szQuestion[] = "是否升级打印机 KT210_Office ？";
// The quit case's printer: slow enough that the transfer outlasts the
// quit, short enough that the busy-waiting libusb (see tests/sim/README.md)
// costs little. The other printers hold every chunk instead.
const int c_iSlowChunkMs = 250;
// Looks at the dialog showing a chunk pending, with a repaint of the window
// among them, before the holding printer takes that chunk.
const int c_iLooksPerChunk = 3;
// Bounds every wait on a held chunk: a GUI thread that stopped running its
// event loop makes each attempt end at this time-out.
const unsigned int c_uiHeldChunkTimeoutMs = 10000;

// Row 0 another USB printer, row 1 the printer under test.
const char c_szListFile[] =
    "[Main]\nCount=2\n"
    "[printer_0]\nName=KM450_Lab\nModel=Velqor KM-450\nConnectType=1\nPort=Velqor/KM-450?serial=ZZZ\n"
    "[printer_1]\nName=KT210_Office\nModel=Velqor KT-210\nConnectType=1\nPort=Velqor/KT-210?serial=ABC123\n";

// What the progress dialog showed at one look.
struct stProgressSeen
{
    int iValue = 0;
    int iMaximum = 0;
    QString strText;
};

// One state of the dialog during an attempt, "attempt iAttempt, iValue
// bytes sent", and what the GUI thread did while it was shown.
struct stStateSeen
{
    int iAttempt = 0;
    int iValue = 0;
    int iLooks = 0;       // looks at the dialog in this state
    int iPaints = 0;      // paints of the window between the first and the last of them
    int iPaintsAtStart = 0;
    bool bTaken = false;  // the holding printer was let take the chunk shown pending
};

// What one press of the update button showed.
struct stUpdateSeen
{
    QStringList listBoxTexts;            // the message boxes, in order
    QList<stProgressSeen> listProgress;  // every look at the progress dialog
    QList<stStateSeen> listStates;       // the attempt states looked at, in order
};

// Hooks into a run; both are called from the GUI thread's event loop.
struct stUpdateHooks
{
    std::function<void(UtilUpdateProgress*)> onProgress; // every look at the dialog
    std::function<void()> onFinalBox;                    // the final box, before it is answered
};

// Counts the paint events of a widget while bCounting is set.
class PaintCounter : public QObject
{
public:
    bool bCounting = false;
    int iPaints = 0;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        if (bCounting && pEvent->type() == QEvent::Paint)
            ++iPaints;
        return QObject::eventFilter(pWatched, pEvent);
    }
};

QByteArray MakeImage(int iSize)
{
    QByteArray image(iSize, '\0');
    for (int i = 0; i < iSize; ++i)
        image[i] = char((i * 7 + i / c_iMiB) & 0xFF);
    return image;
}

stUsbSimDevice Printer(std::function<void(stUsbSimDevice&)> change)
{
    stUsbSimDevice stDev;
    change(stDev);
    return stDev;
}

// The attempt a progress text names; 0 for any other text.
int AttemptOf(const QString& strText)
{
    static const QRegularExpression reAttempt("^第 (\\d) 次尝试（共 3 次）\\n已发送 (\\d+) / (\\d+) 字节$");
    const QRegularExpressionMatch match = reAttempt.match(strText);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// The attempt numbers the progress texts named, each once, in order.
QList<int> AttemptsSeen(const QList<stProgressSeen>& listProgress)
{
    QList<int> listAttempts;
    for (const stProgressSeen& stSeen : listProgress) {
        const int iAttempt = AttemptOf(stSeen.strText);
        if (iAttempt > 0 && (listAttempts.isEmpty() || listAttempts.last() != iAttempt))
            listAttempts << iAttempt;
    }
    return listAttempts;
}

// The states "attempt, bytes sent" looked at, in order.
QList<QPair<int, int>> StatesSeen(const QList<stStateSeen>& listStates)
{
    QList<QPair<int, int>> listPairs;
    for (const stStateSeen& stState : listStates)
        listPairs << qMakePair(stState.iAttempt, stState.iValue);
    return listPairs;
}

// The distinct bar values of attempt 1, in the order seen.
QList<int> FirstAttemptValues(const QList<stProgressSeen>& listProgress)
{
    QList<int> listValues;
    for (const stProgressSeen& stSeen : listProgress) {
        if (!stSeen.strText.startsWith("第 1 次"))
            continue;
        if (listValues.isEmpty() || listValues.last() != stSeen.iValue)
            listValues << stSeen.iValue;
    }
    return listValues;
}

class UpdaterProgress : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(CfgDir()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(CfgDir()));
        ASSERT_TRUE(WriteFileBytes(CfgDir() + "printerlist.ini", c_szListFile));
        ASSERT_TRUE(m_tmp.isValid());
        m_strImage = m_tmp.path() + "/firmware.fls";
    }

    // The printer under test, emulated, and an image of iSize bytes.
    void StartPrinter(const stUsbSimDevice& stDev, int iSize)
    {
        m_bHeld = stDev.bHoldChunks;
        m_image = MakeImage(iSize);
        ASSERT_TRUE(WriteFileBytes(m_strImage, m_image));
        ASSERT_TRUE(m_sim.Start({stDev}));
        ASSERT_TRUE(m_sim.UseInThisProcess());
    }

    // A shown window with the printer under test chosen and the image in the field.
    void PrepareWindow(Widget& w)
    {
        if (m_bHeld)
            w.SetChunkTimeoutMs(c_uiHeldChunkTimeoutMs);
        w.findChild<QTableWidget*>("tablePrinterList")->setCurrentCell(1, 0);
        w.findChild<QLineEdit*>("lineFilePath")->setText(m_strImage);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    }

    // Counts a look at the dialog in its state; a new state starts a new
    // entry. Paints count between the first and the last look at a state.
    static stStateSeen* NoteState(QList<stStateSeen>& listStates, const stProgressSeen& stLook, int iPaints)
    {
        const int iAttempt = AttemptOf(stLook.strText);
        if (iAttempt == 0)
            return nullptr;
        if (listStates.isEmpty() || listStates.last().iAttempt != iAttempt ||
            listStates.last().iValue != stLook.iValue) {
            stStateSeen stState;
            stState.iAttempt = iAttempt;
            stState.iValue = stLook.iValue;
            stState.iPaintsAtStart = iPaints;
            listStates << stState;
        }
        stStateSeen& stState = listStates.last();
        ++stState.iLooks;
        stState.iPaints = iPaints - stState.iPaintsAtStart;
        return &stState;
    }

    // The handshake with a holding printer: it takes the chunk the dialog
    // shows pending once the GUI thread has looked at that c_iLooksPerChunk
    // times and repainted the window in between.
    void TakeShownChunk(stStateSeen& stState, int iMaximum)
    {
        if (!m_bHeld || stState.bTaken || stState.iValue >= iMaximum || stState.iLooks < c_iLooksPerChunk ||
            stState.iPaints < 1)
            return;
        stState.bTaken = true;
        EXPECT_TRUE(m_sim.TakeChunk(0, stState.iAttempt, stState.iValue / c_iMiB + 1));
    }

    // Presses the update button and answers Ok to every box; returns once
    // the final box has been answered. The progress dialog is looked at
    // every 10 ms from a timer of the GUI thread, which only fires while
    // that thread runs an event loop; a holding printer takes each chunk
    // only after those looks have seen it pending (TakeShownChunk).
    stUpdateSeen RunUpdate(Widget& w, const stUpdateHooks& hooks = {})
    {
        stUpdateSeen stSeen;
        PaintCounter counter;
        w.installEventFilter(&counter);
        QTimer timerLook;
        timerLook.setInterval(10);
        QObject::connect(&timerLook, &QTimer::timeout, [&]() {
            auto* pDialog = w.findChild<UtilUpdateProgress*>("dialogProgress");
            if (pDialog == nullptr || !pDialog->isVisible())
                return;
            counter.bCounting = true;
            stProgressSeen stLook;
            stLook.iValue = pDialog->findChild<QProgressBar*>("progressBar")->value();
            stLook.iMaximum = pDialog->findChild<QProgressBar*>("progressBar")->maximum();
            stLook.strText = pDialog->findChild<QLabel*>("labelProgress")->text();
            stSeen.listProgress << stLook;
            stStateSeen* pState = NoteState(stSeen.listStates, stLook, counter.iPaints);
            w.update();
            if (hooks.onProgress)
                hooks.onProgress(pDialog);
            if (pState != nullptr)
                TakeShownChunk(*pState, stLook.iMaximum);
        });
        timerLook.start();
        {
            ModalAnswerer answerer([&](QWidget* pModal) {
                auto* pBox = qobject_cast<QMessageBox*>(pModal);
                if (pBox == nullptr) {
                    // Any other dialog (a file chooser that a press got
                    // through to) must not hang the test either.
                    if (qobject_cast<UtilUpdateProgress*>(pModal) == nullptr)
                        pModal->close();
                    return;
                }
                counter.bCounting = false;
                stSeen.listBoxTexts << pBox->text();
                if (!pBox->button(QMessageBox::Cancel) && hooks.onFinalBox)
                    hooks.onFinalBox();
                // A box that comes back again and again must not hang the test.
                if (stSeen.listBoxTexts.size() > 5)
                    pBox->done(QMessageBox::Cancel);
                else
                    pBox->button(QMessageBox::Ok)->click();
            });
            w.findChild<QPushButton*>("buttonOK")->click();
        }
        timerLook.stop();
        w.removeEventFilter(&counter);
        return stSeen;
    }

    QTemporaryDir m_tmp;
    QString m_strImage;
    QByteArray m_image;
    UsbPrinterSim m_sim;
    bool m_bHeld = false; // the printer takes a chunk only when TakeShownChunk lets it
};

// A printer that takes each chunk only once the GUI thread has shown it
// pending and repainted the window: the transfer gets through only if the
// window stays alive while the worker waits on every chunk, and the bar
// moves on after every chunk, in 1 MiB steps of the image's size.
TEST_F(UpdaterProgress, SlowTransferKeepsWindowAliveAndAdvancesChunkByChunk)
{
    StartPrinter(Printer([](stUsbSimDevice& d) { d.bHoldChunks = true; }), 7 * c_iMiB / 2);
    Widget w;
    PrepareWindow(w);

    const stUpdateSeen stSeen = RunUpdate(w);

    EXPECT_EQ(stSeen.listBoxTexts, QStringList({c_szQuestion, c_szSuccess}));
    EXPECT_TRUE(m_sim.BulkData(0) == m_image);
    EXPECT_EQ(m_sim.BulkChunkSizes(0), QList<int>({c_iMiB, c_iMiB, c_iMiB, c_iMiB / 2}));
    // Every chunk shown pending, looked at and painted over before it went;
    // the full bar may or may not be looked at before the dialog goes.
    QList<stStateSeen> listPending = stSeen.listStates;
    if (!listPending.isEmpty() && listPending.last().iValue == m_image.size())
        listPending.removeLast();
    EXPECT_EQ(StatesSeen(listPending),
              (QList<QPair<int, int>>{{1, 0}, {1, c_iMiB}, {1, 2 * c_iMiB}, {1, 3 * c_iMiB}}));
    for (const stStateSeen& stState : listPending) {
        SCOPED_TRACE(stState.iValue);
        EXPECT_TRUE(stState.bTaken);
        EXPECT_GE(stState.iLooks, c_iLooksPerChunk);
        EXPECT_GE(stState.iPaints, 1);
    }

    const QList<int> listValues = FirstAttemptValues(stSeen.listProgress);
    QList<int> listSorted = listValues;
    std::sort(listSorted.begin(), listSorted.end());
    EXPECT_EQ(listValues, listSorted) << "the bar went back within one attempt";
    for (int iSent : {0, c_iMiB, 2 * c_iMiB, 3 * c_iMiB}) {
        EXPECT_TRUE(listValues.contains(iSent)) << iSent;
    }
    for (int iValue : listValues) {
        EXPECT_TRUE(iValue % c_iMiB == 0 || iValue == m_image.size()) << iValue;
    }
    EXPECT_EQ(AttemptsSeen(stSeen.listProgress), QList<int>{1});
    bool bBytesShown = false;
    for (const stProgressSeen& stLook : stSeen.listProgress) {
        if (stLook.strText == "第 1 次尝试（共 3 次）\n已发送 2097152 / 3670016 字节") {
            bBytesShown = true;
            EXPECT_EQ(stLook.iMaximum, m_image.size());
            EXPECT_EQ(stLook.iValue, 2 * c_iMiB);
        }
    }
    EXPECT_TRUE(bBytesShown);
}

// A printer that takes the first chunk (once the dialog has shown it
// pending) and never the second: each attempt ends at the chunk time-out,
// the dialog names attempts 1, 2 and 3, the window is looked at and
// repainted during every wait on the hung chunk, and the message is the
// communication one. The time-out is many looks long, so that a window
// that is alive is seen so on any machine.
TEST_F(UpdaterProgress, HungChunkEndsInCommunicationFailureAfterThreeAttempts)
{
    StartPrinter(Printer([](stUsbSimDevice& d) {
                     d.iHangChunk = 2;
                     d.bHoldChunks = true;
                 }),
                 3 * c_iMiB / 2);
    Widget w;
    PrepareWindow(w);
    w.SetChunkTimeoutMs(1000);

    const stUpdateSeen stSeen = RunUpdate(w);

    EXPECT_EQ(stSeen.listBoxTexts, QStringList({c_szQuestion, c_szChunkFailed}));
    EXPECT_EQ(AttemptsSeen(stSeen.listProgress), QList<int>({1, 2, 3}));
    EXPECT_EQ(StatesSeen(stSeen.listStates),
              (QList<QPair<int, int>>{{1, 0}, {1, c_iMiB}, {2, 0}, {2, c_iMiB}, {3, 0}, {3, c_iMiB}}));
    for (const stStateSeen& stState : stSeen.listStates) {
        SCOPED_TRACE(QString("attempt %1 at %2").arg(stState.iAttempt).arg(stState.iValue).toStdString());
        // Let go at the hung chunk too, which the printer still never takes.
        EXPECT_TRUE(stState.bTaken);
        EXPECT_GE(stState.iLooks, c_iLooksPerChunk);
        EXPECT_GE(stState.iPaints, 1);
    }
    EXPECT_EQ(m_sim.BulkChunkSizes(0), QList<int>({c_iMiB, c_iMiB / 2, c_iMiB, c_iMiB / 2, c_iMiB, c_iMiB / 2}));
    const QStringList listEvents = m_sim.EventLog(0);
    EXPECT_EQ(listEvents.count("claim 0"), 3) << listEvents.join(", ").toStdString();
    EXPECT_EQ(listEvents.count("release 0"), 3) << listEvents.join(", ").toStdString();
}

// What is done to the image file once the printer has taken its first
// chunk, while the rest is still to be sent.
enum class enImageChange { ReplacedByName, RewrittenInPlace, Truncated };

// The image is opened once and read as it goes out: a file that takes its
// name later is never read, even by the attempt after a failed one, which
// reads the checked file again from its first byte; bytes changed in the
// checked file before they are sent go out as they are then; a checked file
// that shrinks ends in the read failure message, without another attempt.
// The change is made before the printer takes the second chunk, so before
// the changed part is read.
TEST_F(UpdaterProgress, ImageChangedDuringTransfer)
{
    const char c_szReadFailed[] = "读取升级文件失败，请检查文件状态！";
    const int c_iChangedAt = 5 * c_iMiB;
    const struct
    {
        const char* szName;
        enImageChange change;
        bool bStallOnce; // the first attempt fails at its last chunk
        const char* szFinal;
        QList<int> listChunks;
    } c_stCases[] = {
        {"another file takes the name", enImageChange::ReplacedByName, true, c_szSuccess,
         {c_iMiB, c_iMiB, c_iMiB, c_iMiB, c_iMiB, c_iMiB / 2, c_iMiB, c_iMiB, c_iMiB, c_iMiB, c_iMiB, c_iMiB / 2}},
        {"the checked file rewritten ahead of the transfer", enImageChange::RewrittenInPlace, false, c_szSuccess,
         {c_iMiB, c_iMiB, c_iMiB, c_iMiB, c_iMiB, c_iMiB / 2}},
        {"the checked file cut short", enImageChange::Truncated, false, c_szReadFailed,
         {c_iMiB, c_iMiB, c_iMiB, c_iMiB, c_iMiB}},
    };
    for (const auto& stCase : c_stCases) {
        SCOPED_TRACE(stCase.szName);
        StartPrinter(Printer([&](stUsbSimDevice& d) {
                         d.bHoldChunks = true;
                         d.iStallChunk = stCase.bStallOnce ? 6 : 0;
                         d.bFaultOnce = true;
                     }),
                     c_iChangedAt + c_iMiB / 2);
        QByteArray expected = m_image;
        Widget w;
        PrepareWindow(w);
        bool bChanged = false;
        stUpdateHooks hooks;
        hooks.onProgress = [&](UtilUpdateProgress* pDialog) {
            if (bChanged || pDialog->findChild<QProgressBar*>("progressBar")->value() < c_iMiB)
                return;
            bChanged = true;
            const QByteArray path = m_strImage.toLocal8Bit();
            switch (stCase.change) {
            case enImageChange::ReplacedByName:
                ASSERT_TRUE(WriteFileBytes(m_strImage + ".new", QByteArray(m_image.size(), 'N')));
                ASSERT_EQ(rename((m_strImage + ".new").toLocal8Bit().constData(), path.constData()), 0);
                break;
            case enImageChange::RewrittenInPlace: {
                const QByteArray changed(c_iMiB / 2, 'Z');
                const int iFd = open(path.constData(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(iFd, 0);
                EXPECT_EQ(pwrite(iFd, changed.constData(), size_t(changed.size()), c_iChangedAt),
                          ssize_t(changed.size()));
                close(iFd);
                expected.replace(c_iChangedAt, changed.size(), changed);
                break;
            }
            case enImageChange::Truncated:
                ASSERT_EQ(truncate(path.constData(), c_iChangedAt), 0);
                break;
            }
        };

        const stUpdateSeen stSeen = RunUpdate(w, hooks);

        EXPECT_TRUE(bChanged);
        EXPECT_EQ(stSeen.listBoxTexts, QStringList({c_szQuestion, stCase.szFinal}));
        EXPECT_EQ(m_sim.BulkChunkSizes(0), stCase.listChunks);
        if (QString(stCase.szFinal) == c_szSuccess) {
            EXPECT_TRUE(m_sim.BulkData(0).endsWith(expected));
        }
        EXPECT_EQ(AttemptsSeen(stSeen.listProgress), stCase.bStallOnce ? QList<int>({1, 2}) : QList<int>{1});
        const QStringList listEvents = m_sim.EventLog(0);
        EXPECT_EQ(listEvents.count("claim 0"), listEvents.count("release 0")) << listEvents.join(", ").toStdString();
        m_sim.Stop();
    }
}

// Input as the window system delivers it: through the window's QWindow,
// where modality applies.
void ClickAt(Widget& w, QWidget* pTarget, const QPoint& ptInTarget)
{
    QTest::mouseClick(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, pTarget->mapTo(&w, ptInTarget));
}

QPoint RowCentre(QTableWidget* pTable, int iRow)
{
    return pTable->viewport()->mapTo(pTable, pTable->visualItemRect(pTable->item(iRow, 0)).center());
}

// During the transfer and while the final message is up, neither the
// buttons, the table nor the path field react, and closing the window or
// the progress dialog is refused. Before and after, the same input works.
TEST_F(UpdaterProgress, WindowTakesNoInputUntilFinalMessageAnswered)
{
    StartPrinter(Printer([](stUsbSimDevice& d) { d.bHoldChunks = true; }), 5 * c_iMiB / 2);
    Widget w;
    PrepareWindow(w);
    QTableWidget* pTable = w.findChild<QTableWidget*>("tablePrinterList");
    QLineEdit* pField = w.findChild<QLineEdit*>("lineFilePath");
    QPushButton* pButtonOk = w.findChild<QPushButton*>("buttonOK");
    QPushButton* pButtonRefresh = w.findChild<QPushButton*>("buttonRefresh");
    QPushButton* pButtonBrowse = w.findChild<QPushButton*>("buttonBrowse");
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

    // The same input reaches the window while nothing runs.
    ClickAt(w, pTable, RowCentre(pTable, 0));
    EXPECT_EQ(pTable->currentRow(), 0);
    ClickAt(w, pTable, RowCentre(pTable, 1));
    ASSERT_EQ(pTable->currentRow(), 1);
    ClickAt(w, pField, pField->rect().center());
    QTest::keyClick(w.windowHandle(), Qt::Key_End);
    QTest::keyClick(w.windowHandle(), Qt::Key_X);
    ASSERT_EQ(pField->text(), m_strImage + "x");
    QTest::keyClick(w.windowHandle(), Qt::Key_Backspace);
    ASSERT_EQ(pField->text(), m_strImage);

    // A refresh would show this third printer.
    ASSERT_TRUE(WriteFileBytes(CfgDir() + "printerlist.ini",
                               QByteArray(c_szListFile).replace("Count=2", "Count=3") +
                                   "[printer_2]\nName=New\nModel=Velqor KT-430\nConnectType=1\n"));
    QSignalSpy spyOk(pButtonOk, &QPushButton::clicked);
    QSignalSpy spyRefresh(pButtonRefresh, &QPushButton::clicked);
    QSignalSpy spyBrowse(pButtonBrowse, &QPushButton::clicked);
    int iTries = 0;
    // Everything a user could do to the window, tried on one look at the
    // dialog during the transfer and once more at the final message.
    auto tryInput = [&]() {
        ++iTries;
        ClickAt(w, pButtonRefresh, pButtonRefresh->rect().center());
        ClickAt(w, pButtonBrowse, pButtonBrowse->rect().center());
        ClickAt(w, pButtonOk, pButtonOk->rect().center());
        ClickAt(w, pTable, RowCentre(pTable, 0));
        ClickAt(w, pField, pField->rect().center());
        QTest::keyClick(w.windowHandle(), Qt::Key_X);
        EXPECT_FALSE(w.close());
        EXPECT_TRUE(w.isVisible());
    };
    stUpdateHooks hooks;
    bool bDialogTried = false;
    hooks.onProgress = [&](UtilUpdateProgress* pDialog) {
        if (bDialogTried || !pDialog->isVisible())
            return;
        bDialogTried = true;
        tryInput();
        EXPECT_FALSE(pDialog->close());
        QTest::keyClick(pDialog, Qt::Key_Escape);
        EXPECT_TRUE(pDialog->isVisible());
    };
    hooks.onFinalBox = tryInput;

    const stUpdateSeen stSeen = RunUpdate(w, hooks);

    EXPECT_EQ(iTries, 2);
    EXPECT_EQ(stSeen.listBoxTexts, QStringList({c_szQuestion, c_szSuccess}));
    EXPECT_EQ(spyOk.count(), 1) << "only the press that started the update";
    EXPECT_EQ(spyRefresh.count(), 0);
    EXPECT_EQ(spyBrowse.count(), 0);
    EXPECT_EQ(pTable->rowCount(), 2);
    EXPECT_EQ(pTable->currentRow(), 1);
    EXPECT_EQ(pField->text().toStdString(), m_strImage.toStdString());
    EXPECT_TRUE(m_sim.BulkData(0) == m_image);
    // Once the message is answered the window is free again.
    ClickAt(w, pButtonRefresh, pButtonRefresh->rect().center());
    EXPECT_EQ(spyRefresh.count(), 1);
    EXPECT_EQ(pTable->rowCount(), 3);
    EXPECT_TRUE(w.close());
}

// The window with the progress dialog over it, as the README shows it: the
// window and the dialog grabbed one by one and put together, since the
// offscreen platform draws no desktop. Saved at the strongest compression,
// as the picture is committed.
TEST_F(UpdaterProgress, Screenshot)
{
    ASSERT_TRUE(WriteFileBytes(CfgDir() + "KT210_Office.dat", QByteArray(1024, '\0')));
    StartPrinter(Printer([](stUsbSimDevice& d) { d.bHoldChunks = true; }), 5 * c_iMiB / 2);
    Widget w;
    PrepareWindow(w);

    QPixmap pixShot;
    stUpdateHooks hooks;
    hooks.onProgress = [&](UtilUpdateProgress* pDialog) {
        if (!pixShot.isNull() || !pDialog->isVisible() ||
            pDialog->findChild<QProgressBar*>("progressBar")->value() < c_iMiB)
            return;
        // The image was read from the field before; now it may show a user's path.
        w.findChild<QLineEdit*>("lineFilePath")->setText("/home/user/firmware/KT210_V2.1.fls");
        pixShot = w.grab();
        QPainter painter(&pixShot);
        const QRect rectDialog(pDialog->geometry().topLeft() - w.geometry().topLeft(), pDialog->size());
        painter.drawPixmap(rectDialog.topLeft(), pDialog->grab());
        painter.setPen(QColor(0x40, 0x40, 0x40));
        painter.drawRect(rectDialog.adjusted(-1, -1, 0, 0));
    };
    RunUpdate(w, hooks);

    ASSERT_FALSE(pixShot.isNull());
    EXPECT_EQ(pixShot.size(), QSize(520, 400));
    EXPECT_TRUE(pixShot.save(VELQOR_PROGRESS_SCREENSHOT_PATH, "PNG", 0)) << VELQOR_PROGRESS_SCREENSHOT_PATH;
}

// Runs alone (its own ctest entry): an application told to quit ends every
// event loop of the GUI thread, the progress dialog's too.
TEST_F(UpdaterProgress, QuitDuringTransferWaitsForTheTransfer)
{
    StartPrinter(Printer([](stUsbSimDevice& d) { d.iSlowMs = c_iSlowChunkMs; }), 5 * c_iMiB / 2);
    Widget w;
    PrepareWindow(w);
    stUpdateHooks hooks;
    bool bQuit = false;
    hooks.onProgress = [&](UtilUpdateProgress* pDialog) {
        if (!bQuit && pDialog->isVisible()) {
            bQuit = true;
            QApplication::quit();
        }
    };

    const stUpdateSeen stSeen = RunUpdate(w, hooks);

    // The quit reached the dialog's loop. Qt 5 also ends every loop started
    // after it, so the final box has none to run in; Qt 6 ends only the
    // loops running at the time, so the box still reports the result. Either
    // way the button's handler came back only after the whole image had gone
    // out and the printer had been given back.
    EXPECT_TRUE(bQuit);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    EXPECT_EQ(stSeen.listBoxTexts, QStringList{c_szQuestion});
#else
    EXPECT_EQ(stSeen.listBoxTexts, (QStringList{c_szQuestion, c_szSuccess}));
#endif
    EXPECT_TRUE(m_sim.BulkData(0) == m_image);
    EXPECT_EQ(m_sim.EventLog(0).count("release 0"), 1);
}

} // namespace
