#pragma once

#include <QString>
#include <QStringList>

// Runs strProgram with listArgs (no shell, each argument passed as it is),
// its standard output written to the scratch file strScratchPath, waits for
// it, and returns the file's lines decoded as UTF-8 (line ends removed).
// The scratch file is removed afterwards in every case. A command that could
// not run or printed nothing gives an empty list.
QStringList RunCommandLines(const QString& strProgram, const QStringList& listArgs,
                            const QString& strScratchPath);
