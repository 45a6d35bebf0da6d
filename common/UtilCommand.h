#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;

// The one way the programs start a child process (`lpstat`, `lpadmin`).
//
// The child is started with posix_spawn and gets its argument vector as it
// is (each argument in the local 8-bit encoding, no shell, the program
// looked up in PATH as execvp does), and runs with untranslated messages in
// UTF-8: its environment is the parent's with LC_ALL=C.UTF-8 and without
// LANGUAGE, so the English words the programs look for in CUPS's output
// are there whatever the user's language, and non-ASCII queue names stay
// intact. Signal handlers and the signal mask are back to their defaults
// in the child, and SIGPIPE is not ignored. File descriptors other than 0,
// 1 and 2 are not passed on. The wait sleeps on a process descriptor
// (pidfd_open) and waits for nothing but the child's end.

// Wait for the child as long as it takes.
constexpr int c_iCommandNoTimeLimit = -1;

// Where the child's error output goes.
enum enCommandErr {
    enCommandErrDiscard, // /dev/null
    enCommandErrInherit, // the caller's standard error
};

// How a run ended.
enum enCommandResult {
    enCommandFinished, // the child ended by itself (its exit status is not looked at)
    enCommandNotStarted, // no such program, the output file could not be opened, or posix_spawn failed
    enCommandTimedOut, // still running at the time limit: killed and reaped
};

// Runs strProgram (looked up in PATH) with listArgs. Standard output goes to
// strOutFile, created or truncated, or to the caller's standard output when
// strOutFile is empty. The run does not start when the name is a link (it
// is not followed) or a FIFO nobody reads (it is not waited for); the file
// is not touched when the program does not exist. Waits at most iTimeoutMs
// milliseconds (c_iCommandNoTimeLimit: no limit); the child never outlives
// the call.
// Safe to call from several threads at once: only this child is waited for.
// Starts from different threads take turns (see UtilCommand.cpp); waits do not.
enCommandResult RunCommand(const QString& strProgram, const QStringList& listArgs, const QString& strOutFile,
                           enCommandErr enErr, int iTimeoutMs);

// Most of a command's output that RunCommandScratch reads back; the rest
// is left unread.
constexpr int c_iCommandOutputMax = 16 * 1024 * 1024;

// For a single-threaded program: makes SIGTERM, SIGINT and SIGHUP end the
// command under way instead of the program. The three are blocked in the
// calling thread and taken only while a child is waited for; once one has
// come, the child is killed and reaped at once, and no further command
// starts (enCommandNotStarted). Call once, before the first command.
void StopCommandsOnSignals();

// True once one of those signals has come.
bool CommandsStopped();

// Runs the command with its standard output in a scratch file, reads it
// back (at most c_iCommandOutputMax bytes) and hands its content to fnRead as a device opened read-only in text
// mode, and removes the scratch file in every case. The scratch file is
// created new (mode 0600) under a name of its own made from strScratch:
// "un_printerlist.tmp" becomes "un_printerlist.<six random characters>.tmp",
// in the same directory, which must be trusted (IsTrustedDir in
// UtilSafeFile.h). When it cannot be created the command does not run and
// fnRead is not called. Returns how the command's run ended.
enCommandResult RunCommandScratch(const QString& strProgram, const QStringList& listArgs, const QString& strScratch,
                                  enCommandErr enErr, int iTimeoutMs, const std::function<void(QIODevice&)>& fnRead);
