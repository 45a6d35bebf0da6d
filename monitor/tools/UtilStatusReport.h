#pragma once

#include "PrinterState.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

// What a printer status record says, for people reading a status file. The
// printer documents its status values and error conditions only by number,
// so the report shows numbers and the codes they were mapped from, and words
// only where the code tables give a meaning (0: a code no table lists).

// A printer status value with the status code it came from, e.g. "3 (status code 0)".
QString PrinterStatusText(int iStatus, uint64_t ulStatusCode);

// An error condition by number, e.g. "condition 4"; 0 is "no known condition".
QString ErrorConditionName(enErrorStatus enError);

// Describes one status record in lines of "label: value". False (and the
// single line "undecodable: ...") when the record is cut short.
bool DescribeStatusRecord(const QByteArray& baRecord, QStringList& listLines);
