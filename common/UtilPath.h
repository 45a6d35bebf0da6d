#pragma once

#include <QString>

// True when the directory exists; otherwise creates it with all missing
// parents and returns whether that worked.
bool MakePathExist(const QString& strPath);
