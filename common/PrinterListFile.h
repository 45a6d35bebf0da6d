#pragma once

#include "PrinterInfo.h"

#include <QList>

// Writes the printer list file "cfg/printerlist.ini". Without bForce an
// existing file is left as it is, so only a missing file is recreated. The
// file is updated in place: groups beyond the new count keep their content.
void SavePrinterListFile(const QList<stPrinterInfo>& listPrinter, bool bForce);

// Reads the printer list file: the first "Count" printer groups, in order,
// including records whose connection type is 0, but none past the highest
// printer group the file holds. Empty when the file is missing.
QList<stPrinterInfo> ReadPrinterListFile();
