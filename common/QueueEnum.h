#pragma once

#include "PrinterInfo.h"

#include <QList>
#include <QString>

class QIODevice;

// What one line of printers.conf did to the working record.
enum enConfLine {
    enConfLineOther,      // passed over
    enConfLineBlockStart, // "<Printer ...>" / "<DefaultPrinter ...>": record reset
    enConfLineBlockEnd,   // "</Printer>" / "</DefaultPrinter>": record complete
    enConfLineDeviceUri,  // "DeviceURI ...": connection fields written
};

// Classifies a CUPS device URI (letter case ignored). USB ("usb..."): type 1,
// port is the URI without its first six characters. Network ("socket..." or
// "velqorsocket..."): type 2, port is the host between "://" and the next
// ":". Returns true and writes type, port and URI for a listed queue. A
// network URI without "://" is not listed; only the type (2) is written.
// Any other kind of URI writes nothing.
bool ClassifyDeviceUri(const QString& strUri, stPrinterInfo& stInfo);

// Makes a queue record from a name and a device URI as cupsd lists them,
// kept as a printers.conf block is: a name, a listed URI and, with bFilter,
// a PPD that passes CheckDriverMatch (the model is written then).
bool MakeQueueRecord(const QString& strName, const QString& strUri, bool bFilter, stPrinterInfo& stInfo);

// Applies one trimmed, decoded line of printers.conf to the working record.
enConfLine ParsePrintersConfLine(const QString& strLine, stPrinterInfo& stWork);

// Reads printers.conf content from an open device: one record per complete
// block with a name and a listed URI, in file order. With bFilter only
// queues whose PPD passes CheckDriverMatch are kept (with their model).
// The content is decoded as UTF-8, as CUPS writes it.
QList<stPrinterInfo> ParsePrintersConf(QIODevice& device, bool bFilter);

// The service's queue list: "/etc/cups/printers.conf", or its ".O" backup
// when the file cannot be opened; empty when neither can.
QList<stPrinterInfo> ReadPrintersConf(bool bFilter);

// Parses one line of `lpstat -v` output (untranslated "device for Q: URI"
// or a translated line with the name as second token and the URI inside the
// third). Returns true when it names a USB or network queue; stInfo is then
// filled (without model).
bool ParseLpstatLine(const QString& strLine, stPrinterInfo& stInfo);

// Reads `lpstat -v` output from an open device, line by line; with bFilter
// only queues whose PPD passes CheckDriverMatch are kept.
QList<stPrinterInfo> ParseLpstatOutput(QIODevice& device, bool bFilter);

// The uninstall tool's queue list: runs `lpstat -v` into the scratch file
// made from "temp/un_printerlist.tmp" (RunCommandScratch gives it a name
// of its own), reads it and deletes it again.
QList<stPrinterInfo> ReadLpstatDevices(bool bFilter);
