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

// Mode of the status files and the heartbeat: the service writes them, the
// desktop user's programs read them.
constexpr unsigned c_uStatusFileMode = 0644;

// Replaces the file at strPath with exactly ulLen bytes: written and synced
// under a temporary name of its own (CreateUniqueFile in UtilSafeFile.h:
// "<name>.<random>.tmp", so the device manager's "*.dat" clean-up never
// takes it for a status file, and readers never see a half-written record),
// then renamed over it. False (old file untouched, temporary removed) when
// any step failed, the directory not trusted among them.
bool WriteStatusFile(const QString& strPath, const unsigned char* pData, uint64_t ulLen);

// The two halves of WriteStatusFile, for a writer that must decide at the
// last moment whether the file may still appear: PrepareStatusFile writes
// the bytes under a temporary name that no other writer uses and returns
// it (empty when it failed; nothing is then left); then either
// CommitStatusFile renames that temporary over strPath or DropStatusFile
// removes it. Two writers of one status file therefore never rename each
// other's bytes into place.
QString PrepareStatusFile(const QString& strPath, const unsigned char* pData, uint64_t ulLen);
bool CommitStatusFile(const QString& strTemp, const QString& strPath);
void DropStatusFile(const QString& strTemp);

// Replaces the file at strPath with exactly the bytes in the same way (under
// a temporary name of its own, then renamed over it), but without syncing
// them to disk, for a file rewritten every few seconds. False (old file
// untouched) when any step failed.
bool ReplaceFileWhole(const QString& strPath, const QByteArray& data);
