#pragma once

#include <QString>

// The value of the "serial" query item of a USB port string such as
// "Velqor/KT-210?serial=ABC123" (empty when the item is missing).
QString SerialFromPort(const QString& strPort);

// True when the device's serial number, cut to the length of the recorded
// serial, equals it without regard to letter case. An empty recorded serial
// accepts every device.
bool SerialMatches(const char* szDeviceSerial, const QString& strPort);
