#pragma once

#include <QString>

// True when the directory exists; otherwise creates it with all missing
// parents (mode 0755) and returns whether that worked. Either way a
// directory that others may write to is closed when it is this process's
// user's (see IsTrustedDir in UtilSafeFile.h).
bool MakePathExist(const QString& strPath);
