#pragma once

#include <QString>
#include <cstdint>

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
