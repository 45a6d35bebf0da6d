#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// True when a queue name can stand as the stem of a status file inside
// "cfg/": not empty, not "." or "..", without "/" or NUL. Queue names come
// from printers.conf; one that is not a plain file name gets no status file,
// so no path built from it can leave the directory.
bool IsStatusFileName(const QString& strName);

// Path of a printer's status file: "cfg/" + queue name + ".dat".
QString StatusFilePath(const QString& strName);

// Name the status file is written under before it replaces the old one. It
// ends in ".tmp", so the device manager's "*.dat" clean-up never takes it
// for a status file, and readers never see a half-written record.
QString StatusFileTempPath(const QString& strStatusPath);

// Replaces the file at strPath with exactly ulLen bytes: written and synced
// under the temporary name, then renamed over it. False (old file untouched,
// temporary removed) when any step failed.
bool WriteStatusFile(const QString& strPath, const unsigned char* pData, uint64_t ulLen);

// Replaces the file at strPath with exactly the bytes in the same way, but
// without syncing them to disk (for a file rewritten every few seconds).
bool ReplaceFileWhole(const QString& strPath, const QByteArray& data);
