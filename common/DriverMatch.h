#pragma once

#include <QString>

class QIODevice;

// Tests one PPD line: when it is a "*ModelName" line (key in any case) whose
// value names one of the supported models (in any case), stores the value as
// the PPD writes it in strModel and returns true. strModel is left alone
// otherwise.
bool MatchModelNameLine(const QString& strLine, QString& strModel);

// Reads PPD content from an open device line by line until a line passes
// MatchModelNameLine. Lines longer than any real PPD line are passed over
// without being held whole.
bool FindModelNameInPpd(QIODevice& device, QString& strModel);

// True when the queue's installed PPD ("/etc/cups/ppd/<queue>.ppd") declares
// one of the supported models; strModel then receives the declared name and
// is left unchanged otherwise. Only a regular file counts as a PPD.
bool CheckDriverMatch(const QString& strQueueName, QString& strModel);
