#pragma once

// Answers the modal dialogs that a handler under test opens: a timer polls
// QApplication::activeModalWidget() and hands every dialog it finds to a
// callback, which must close it (click a button, accept or reject).

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace velqortest {

class ModalAnswerer
{
public:
    using Handler = std::function<void(QWidget*)>;
    // Starts polling; stops on destruction or after iMaxTicks polls.
    explicit ModalAnswerer(Handler handler, int iMaxTicks = 3000);
    ~ModalAnswerer();
    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;

private:
    QTimer m_timer;
    Handler m_handler;
    int m_iTicksLeft;
};

// What a message box showed, recorded before it was answered.
struct stBoxSeen
{
    QString strTitle;
    QString strText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList listButtonTexts;   // in the box's button order
    bool bCancelIsDefault = false;
    bool bHasCancel = false;
};

stBoxSeen DescribeBox(QMessageBox* pBox);

} // namespace velqortest
