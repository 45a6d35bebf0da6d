#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/types.h>

// Writing files as root in directories that no one else may change.
//
// The programs run as root and write into the install directory. A local
// user who could create entries there could plant links under the names
// they write and make them write, truncate or chmod files elsewhere. So a
// directory is written into only once it is trusted (see IsTrustedDir), and
// every file is opened without following links: new files are created
// under a name no other writer uses and renamed into place, files that are
// appended to are refused when they are not plainly ours.

// Mode of the install directory and its subdirectories.
constexpr mode_t c_modeDir = 0755;

// True when files may be written into strDir: it is a real directory (not
// a link) owned by this process's user or by root that nobody else can
// write to (sticky or not), and no directory above it can be changed by
// anybody else (not writable by group or others, unless it is sticky, as
// /tmp is). A directory of this process's own user that is writable by
// group or others has those bits removed first; any other is refused, with
// a log line when logging is on.
bool IsTrustedDir(const QString& strDir);

// Creates strDir with its missing parents (mode 0755 whatever the umask)
// and returns whether it is then trusted (IsTrustedDir).
bool MakeTrustedDir(const QString& strDir);

// Creates a new file next to strStem, in a trusted directory: the name is
// strStem + "." + six random characters + ".tmp", created exclusively (a
// link or any other entry of that name is never opened), close-on-exec,
// with its mode set to modeFile on the descriptor. Returns the descriptor
// (strCreated gets the path), or -1.
int CreateUniqueFile(const QString& strStem, mode_t modeFile, QString& strCreated);

// Writes data into a new unique file next to strPath (CreateUniqueFile),
// with bSync flushed to disk. Returns its path, or an empty string when
// any step failed (nothing is then left behind).
QString WriteUniqueFile(const QString& strPath, const QByteArray& data, mode_t modeFile, bool bSync);

// Renames the file strTemp over strPath (a link at strPath is replaced, not
// followed). On failure strTemp is removed and false returned.
bool CommitUniqueFile(const QString& strTemp, const QString& strPath);

// Replaces strPath whole with data: WriteUniqueFile, then CommitUniqueFile.
// False (the old file untouched) when any step failed.
bool ReplaceFileSafely(const QString& strPath, const QByteArray& data, mode_t modeFile, bool bSync);

// Removes the entry strPath (a link itself, never what it points to) when
// its directory is trusted; false when it was not removed.
bool RemoveFileSafely(const QString& strPath);

// Opens strPath for appending, creating it with modeFile when missing.
// Refused (-1) when its directory is not trusted, or when the entry is a
// link, not a regular file, not this user's, or has further names (hard
// links). Writes no log line (the log writer itself uses it).
int OpenAppendSafely(const QString& strPath, mode_t modeFile);

// Reads a regular file without following a link at its name; at most
// llMaxBytes. False when it is missing, not a regular file or unreadable.
bool ReadRegularFile(const QString& strPath, QByteArray& data, qint64 llMaxBytes);

// Sets the mode of the regular file strPath, without following a link at
// its name, when it belongs to this process's user. False otherwise.
bool SetFileModeSafely(const QString& strPath, mode_t modeFile);

// Removes the unique files (CreateUniqueFile) that a crash or a stop left
// behind in the trusted directory strDir: regular files of root named as
// CreateUniqueFile names them, stem + "." + six letters or digits + ".tmp",
// for a stem fnOurStem accepts. Links, other owners' files and anything else
// stay. Only a program that knows no write of its own is under way may call
// it. Returns how many it removed.
int SweepUniqueFiles(const QString& strDir, const std::function<bool(const QByteArray&)>& fnOurStem);
