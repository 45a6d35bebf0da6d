/*
 * Matches a device's serial number against the one in a port string's query.
 */
#include "UsbSerial.h"

#include <QUrl>
#include <QUrlQuery>

QString SerialFromPort(const QString& strPort)
{
    return QUrlQuery(QUrl(strPort)).queryItemValue("serial");
}

bool SerialMatches(const char* szDeviceSerial, const QString& strPort)
{
    const QString strWanted = SerialFromPort(strPort);
    // Recorded "ABC" accepts device "abc123", but recorded "ABC123" rejects device "ABC".
    const QString strDevice = QString::fromLatin1(szDeviceSerial).left(strWanted.length());
    return strDevice.compare(strWanted, Qt::CaseInsensitive) == 0;
}
