#pragma once

#include "PrinterState.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Readable names for what a printer status record says, for people reading
// a status file. The printer documents its values only by number; the words
// here are this tool's own labels and the number is always shown beside them.

// Name of a printer status value (iPrinterStatus), e.g. "ready (3)".
QString PrinterStatusName(int iStatus);

// Name of an error condition, e.g. "condition 4"; "unknown" for 0 (a code
// that the tables do not list).
QString ErrorConditionName(enErrorStatus enError);

// Describes one status record in lines of "label: value". False (and the
// single line "undecodable: ...") when the record is cut short.
bool DescribeStatusRecord(const QByteArray& baRecord, QStringList& listLines);
