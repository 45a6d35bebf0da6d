#include "ModalAnswer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

namespace velqortest {

// Polls every 10 ms while the handler under test runs its dialogs.
ModalAnswerer::ModalAnswerer(Handler handler, int iMaxTicks)
    : m_handler(std::move(handler))
    , m_iTicksLeft(iMaxTicks)
{
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this]() {
        if (--m_iTicksLeft <= 0)
            m_timer.stop();
        if (QWidget* pModal = QApplication::activeModalWidget())
            m_handler(pModal);
    });
    m_timer.start();
}

ModalAnswerer::~ModalAnswerer()
{
    m_timer.stop();
}

// Title, text, icon, buttons and default of a box still on screen.
stBoxSeen DescribeBox(QMessageBox* pBox)
{
    stBoxSeen stSeen;
    stSeen.strTitle = pBox->windowTitle();
    stSeen.strText = pBox->text();
    stSeen.icon = pBox->icon();
    for (QAbstractButton* pButton : pBox->buttons())
        stSeen.listButtonTexts << pButton->text();
    stSeen.bHasCancel = pBox->button(QMessageBox::Cancel) != nullptr;
    stSeen.bCancelIsDefault = stSeen.bHasCancel && pBox->defaultButton() == pBox->button(QMessageBox::Cancel);
    return stSeen;
}

} // namespace velqortest
