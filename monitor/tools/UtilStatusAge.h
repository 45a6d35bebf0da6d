#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// How fresh what the service left in cfg/ is, for people reading it: is the
// service alive (its heartbeat), how long a status record has stood, and
// why a file could not be read.

// The service rewrites its heartbeat at the start of every pass: a pass
// every 5 s, plus up to 3 s waiting for cupsd and the time the pass takes.
constexpr int c_iHeartbeatRhythmS = 5;
// A heartbeat older than this means the service does not run (or hangs).
constexpr int c_iHeartbeatStaleS = 20;

// A span of seconds in words: "0 s", "59 s", "1 min 5 s", "2 h 3 min",
// "4 d 5 h".
QString DescribeAge(qint64 llSeconds);

// One line on the service, from the heartbeat file's time of change:
// "running (...)", "not running (...)" or "unknown (...)", with the
// heartbeat's age and rhythm, or why the file could not be looked at.
QString DescribeService(const QString& strHeartbeatPath, const QDateTime& dtNow);

// Reads a whole status file (at most iMaxBytes) without blocking on a FIFO
// or a device. Empty on success, else why it could not be read: "no such
// file", "permission denied", "not a regular file (a directory)", ...
QString ReadStatusFile(const QString& strPath, int iMaxBytes, QByteArray& baContent);

// The record line on age: when the file was last written (the service
// rewrites it only when the printer reports something new) and how long ago.
QString DescribeRecordAge(const QDateTime& dtWritten, const QDateTime& dtNow);

// True for a record the service does not refresh while the printer's queue
// is idle: a network printer (connection type 2) that reported ready (3) is
// asked again only when its queue prints.
bool IsKeptWhileIdle(int iConnectType, int iPrinterStatus);
