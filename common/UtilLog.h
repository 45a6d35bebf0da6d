#pragma once

#include <QString>

// File-name prefix of the program's log files ("log_srv", "log_fwupdate",
// "log_un"). Each program (and each test binary) defines it once.
extern const char c_szLogPrefix[];

// Switches logging on (a new series of files) or off.
void SetLogEnable(bool bEnable);

// Appends one stamped line to the current log file when logging is on.
void WriteStringLog(const char* file, int line, const char* function, QString format, ...);

// Log point: passes the caller's source position and a local-8-bit format.
#define LOG_WRITE(fmt, ...) \
    WriteStringLog(__FILE__, __LINE__, __FUNCTION__, QString::fromLocal8Bit(fmt), ##__VA_ARGS__)
