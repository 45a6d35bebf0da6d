#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

// True when a queue name can stand as the stem of a status file inside
// "cfg/": not empty, not "." or "..", without "/" or NUL. Queue names come
// from printers.conf; one that is not a plain file name gets no status file,
// so no path built from it can leave the directory.
bool IsStatusFileName(const QString& strName);

// Path of a printer's status file: "cfg/" + queue name + ".dat".
QString StatusFilePath(const QString& strName);

// Names of the status files in strDir, in name order: regular files
// matching "*.dat" exactly as written (case matters), hidden ones included
// (a queue named ".x" has ".x.dat"); a link with such a name is not a status
// file.
QStringList ListStatusFileNames(const QString& strDir);

// Name the status file is written under before it replaces the old one. It
// ends in ".tmp", so the device manager's "*.dat" clean-up never takes it
// for a status file, and readers never see a half-written record.
QString StatusFileTempPath(const QString& strStatusPath);

// Replaces the file at strPath with exactly ulLen bytes: written and synced
// under the temporary name, then renamed over it. False (old file untouched,
// temporary removed) when any step failed.
bool WriteStatusFile(const QString& strPath, const unsigned char* pData, uint64_t ulLen);

// The two halves of WriteStatusFile, for a writer that must decide at the
// last moment whether the file may still appear: the bytes go to the
// temporary name first; then either CommitStatusFile renames it over strPath
// or DropStatusFile removes it. False from the first two when they failed
// (the temporary is then gone).
bool PrepareStatusFile(const QString& strPath, const unsigned char* pData, uint64_t ulLen);
bool CommitStatusFile(const QString& strPath);
void DropStatusFile(const QString& strPath);

// Replaces the file at strPath with exactly the bytes in the same way (under
// the temporary name, then renamed over it), but without syncing them to
// disk, for a file rewritten every few seconds. False (old file untouched)
// when any step failed.
bool ReplaceFileWhole(const QString& strPath, const QByteArray& data);
