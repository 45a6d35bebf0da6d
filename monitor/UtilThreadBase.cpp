#include "UtilThreadBase.h"

#include "UtilPath.h"

#include <QThread>

UtilThreadBase::UtilThreadBase(QObject* parent)
    : QObject(parent)
{
}

bool UtilThreadBase::WaitForSleep(int iMs)
{
    const int iSteps = iMs / 500;
    const int iRest = iMs % 500;
    for (int i = 0; i < iSteps; ++i) {
        if (m_bQuit)
            return true;
        QThread::msleep(500);
    }
    if (iRest > 0)
        QThread::msleep(static_cast<unsigned long>(iRest));
    return m_bQuit;
}

bool UtilThreadBase::MakePathExist(const QString& strPath)
{
    return ::MakePathExist(strPath);
}
