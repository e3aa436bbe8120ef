// One run at a time per key: a run that will replace a key file (a new key
// over an old one, an import, a new passphrase or comment) holds the key's
// lock from before it reads or looks at the key file until its last rename,
// so two runs can never interleave and silently undo each other.
//
// The lock is flock(2) on the key file itself: no lock file is ever made.
// The file is opened through its directory, without following a link,
// without waiting and without becoming a terminal of ours; once it is locked
// the name must still lead to the very file that was locked (device and
// inode), else the key was replaced meanwhile and the new file is locked in
// its place. The system drops the lock when the holder ends, however it
// ends, so there are no stale locks. A key file is 0600, so another user
// cannot open it and hold its lock; nothing they can put beside it matters.
//
// A name with no regular file at it needs no lock: a new key is put in at a
// free name with a link that never replaces anything (see output.h), so of
// two runs racing for one free name the second is refused, never mixed with
// the first. A run that replaces a key file puts its new file in place
// while holding a lock on that new file too (see dir_entry.h: a temporary
// file stays locked by its maker until the save is over), so a run that was
// waiting finds the key free only when the whole pair is written.
//
// A second run waits KEYFILE_LOCK_WAIT_MS for the lock and then gives up:
// the lock is held across the passphrase and comment prompts, so a holder
// may keep it for as long as a person takes to type, and waiting longer
// would only hang a run behind another's prompt; the brief wait lets a run
// that starts while another is finishing its save (a few milliseconds) go
// on after it. Over NFS, flock becomes a lock of the whole file on the
// server, which needs the file open for writing: the key file is then
// opened for reading and writing (it is never written through the lock).
//
// Where no lock can be had at all (a file system without locks: ENOLCK,
// EOPNOTSUPP; or a key file that cannot be opened the way its lock needs,
// such as a 0400 key where the lock needs it open for writing), refusing to
// go on would lock the user out of their own key. The run goes on without
// the lock instead: every commit still replaces the key only while its name
// holds the very file and bytes that were read, so a run on this machine
// that changed the key meanwhile is never undone silently; what is lost is
// only that a concurrent run is kept waiting, and the caller says so.
#pragma once

#include "support/dir_entry.h"

inline constexpr int KEYFILE_LOCK_WAIT_MS = 2000;

enum LockResult : int {
    LOCK_HELD = 1,
    LOCK_FAILED = 0,   // no lock could be taken: errno (ENOENT: no such directory; EACCES: a key file
                       // this user cannot open)
    LOCK_BUSY = 2,     // another run held it for all of KEYFILE_LOCK_WAIT_MS
    LOCK_NO_FILE = 3,  // no regular file at the name (nothing, a link, a FIFO...): nothing to lock
    LOCK_UNAVAILABLE = 4,  // a file is there but cannot be locked on this file system or by this user:
                           // errno; nothing is held and the run goes on without the lock
};

// A held key lock: the locked key file, open; released when it goes out of
// scope.
struct KeyLock {
    int fd = -1;            // -1 when nothing is held
    FileIdentity identity;  // of the locked file; with LOCK_UNAVAILABLE, of the file found at the name

    KeyLock() = default;
    ~KeyLock();
    KeyLock(const KeyLock&) = delete;
    KeyLock& operator=(const KeyLock&) = delete;
};

// Takes the lock of the key file at key_path into *lock (which must not
// hold one). Returns LOCK_HELD (the name led to lock->identity once it was
// locked), LOCK_NO_FILE, LOCK_BUSY, LOCK_UNAVAILABLE or LOCK_FAILED with
// errno.
LockResult keyfile_lock(const char* key_path, KeyLock* lock);
