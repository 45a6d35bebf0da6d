#pragma once

#include <QByteArray>
#include <QString>

// Parsing for the single-instance check: which lines of a `ps -A` listing
// belong to a process of a given name.

// The process list shows command names cut to this many characters.
constexpr int c_iPsNameLength = 15;

// The name as the process list shows it: its first 15 characters.
QString CutProcessName(const QString& strAppName);

// The lines of a `ps -A` listing that contain the cut name (case-sensitive),
// each kept as the command printed it, line end included.
QByteArray FilterPsOutput(const QByteArray& psOutput, const QString& strCutName);

// True when the command column (fourth blank-separated part) of one listing
// line equals the cut name, ignoring case.
bool IsProcessLine(const QByteArray& line, const QString& strCutName);

// Number of lines of a (filtered) listing whose command column is the name.
int CountProcessLines(const QByteArray& listing, const QString& strCutName);
