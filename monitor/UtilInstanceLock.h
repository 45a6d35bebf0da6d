#pragma once

#include <QString>

// The service's single-instance lock: an exclusive flock on a lock file in
// a trusted directory (see IsTrustedDir in UtilSafeFile.h), held for the
// life of the process. Only root can open the file (mode 0600 in a
// directory only root can change), so no process of another user can hold
// the lock or keep the service from taking it, whatever its name.

// How taking the lock went.
enum enInstanceLock {
    enInstanceLockTaken,       // this process is the one instance
    enInstanceLockHeld,        // another instance holds it
    enInstanceLockUnavailable, // no lock file could be used (directory not trusted, read-only, ...)
};

// Lock file of printer-monitor.
extern const char c_szInstanceLockFile[];

// Takes the lock at strLockPath without waiting. The file is opened
// without following a link, close-on-exec (no child inherits it) and is
// never written, truncated or removed; once taken, its descriptor stays
// open until the process ends. Something else under the name that is not
// a plain file of this user with mode 0600 (left in the directory while
// others could write to it) is passed over for the next name in a fixed
// sequence (strLockPath + ".1", ".2", ...), so every instance settles on the
// same file.
enInstanceLock TakeInstanceLock(const QString& strLockPath);

// True once this process holds the lock (TakeInstanceLock returned
// enInstanceLockTaken): no other instance writes the service's files.
bool HoldsInstanceLock();
