#pragma once

#include <QString>

// Tests one PPD line: when it is a "*ModelName" line (key in any case) whose
// value names one of the supported models (in any case), stores the value as
// the PPD writes it in strModel and returns true. strModel is left alone
// otherwise.
bool MatchModelNameLine(const QString& strLine, QString& strModel);

// True when the queue's installed PPD ("/etc/cups/ppd/<queue>.ppd") declares
// one of the supported models; strModel then receives the declared name and
// is left unchanged otherwise.
bool CheckDriverMatch(const QString& strQueueName, QString& strModel);
