#pragma once

#include <QString>
#include <QStringList>

class QTextCodec;

// Runs strProgram with listArgs (no shell, each argument passed as it is),
// its standard output written to the scratch file strScratchPath, waits for
// it at most iTimeoutMs (then kills it), and returns the file's lines decoded with pCodec (line ends removed).
// The scratch file is removed afterwards in every case. A command that could
// not run or printed nothing gives an empty list.
QStringList RunCommandLines(const QString& strProgram, const QStringList& listArgs,
                            const QString& strScratchPath, QTextCodec* pCodec, int iTimeoutMs);
