#pragma once

#include "UtilCommand.h"

#include <QString>
#include <QStringList>

// Longest wait for one of the status worker's CUPS commands (printing test,
// job listing). A CUPS tool answers in well under a second; one that waits
// on a frozen cupsd is given up soon, so that the ten job listings of a
// pass cannot hold the printer's status query back for minutes.
constexpr int c_iWorkerCommandTimeoutMs = 3000;

// Runs one of the worker's commands (no shell, each argument passed as it
// is, error output discarded), its standard output written to the scratch
// file strScratchPath, waits for it at most c_iWorkerCommandTimeoutMs, and
// returns the file's lines decoded as UTF-8 (line ends removed). The
// scratch file is removed afterwards in every case. A command that could not
// run or printed nothing gives an empty list. pResult, when given, receives
// how the run ended (a command given up at the limit printed only part of
// its answer, if anything).
QStringList RunCommandLines(const QString& strProgram, const QStringList& listArgs,
                            const QString& strScratchPath, enCommandResult* pResult = nullptr);
