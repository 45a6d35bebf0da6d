#pragma once

#include "PrinterInfo.h"

#include <QList>

// Writes the printer list file "cfg/printerlist.ini" (mode 0644). Without
// bForce an existing regular file is left as it is, so only a missing file
// (or a link or other entry under its name) is recreated. The content is
// updated (groups beyond the new count keep theirs), and the file is
// replaced whole: the new content is written and checked under a temporary
// name of its own in the same directory, then renamed over it, so a reader
// never sees it half written. Nothing is written unless cfg/ is trusted
// (IsTrustedDir in UtilSafeFile.h), and the old content is read without
// following a link. False when the write failed (the old file then stays as
// it was); true when it was written or left alone.
bool SavePrinterListFile(const QList<stPrinterInfo>& listPrinter, bool bForce);

// Reads the printer list file: the first "Count" printer groups, in order,
// including records whose connection type is 0. A missing group reads as an
// empty record, but there are never more such records than groups in the
// file, and none past the highest group. Empty when the file is missing.
QList<stPrinterInfo> ReadPrinterListFile();

// The same reader rules on a list file at another path.
QList<stPrinterInfo> ReadPrinterListFile(const QString& strPath);
