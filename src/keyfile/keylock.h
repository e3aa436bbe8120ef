// One run at a time per key: a run that will replace a key file (a new key,
// an import, a new passphrase or comment) holds the key's lock from before
// it reads or looks at the key file until its last rename, so two runs can
// never interleave and silently undo each other.
//
// The lock is flock(2) on a lock file ".<key name>.lock" beside the key
// file (the name cut to 200 bytes, like the temporary files'): it works for
// a key that does not exist yet, and the system drops the lock when the
// holder ends, however it ends, so there are no stale locks. The lock file
// itself is empty, created with mode 0600, never written, truncated or
// removed (removing it would let a waiting run lock a file nobody else
// sees), so it may stay behind and means nothing by itself. It is opened
// without following a link (a link at its name is refused) and without
// waiting, never passed on to child processes; a lock file that cannot be
// created in a read-only directory but is already there is locked through
// a read-only descriptor. Over NFS, flock becomes a lock of the whole file
// on the server (as fcntl locks are), which every client sees; that needs
// the lock file writable.
//
// A second run waits KEYFILE_LOCK_WAIT_MS for the lock and then gives up:
// the lock is held across the passphrase and comment prompts, so a holder
// may keep it for as long as a person takes to type, and waiting longer
// would only hang a run behind another's prompt; the brief wait lets a run
// that starts while another is finishing its save (a few milliseconds) go
// on after it.
#pragma once

inline constexpr int KEYFILE_LOCK_WAIT_MS = 2000;

enum LockResult : int {
    LOCK_HELD = 1,
    LOCK_FAILED = 0,  // no lock could be taken: errno (ENOENT: no such directory; EACCES, EROFS: no
                      // lock file there and none can be made; ELOOP: a link at the lock file's name;
                      // EISDIR or ENOLCK: a directory or something else that is not a file there)
    LOCK_BUSY = 2,    // another run held it for all of KEYFILE_LOCK_WAIT_MS
};

// A held key lock; released when it goes out of scope.
struct KeyLock {
    int fd = -1;

    KeyLock() = default;
    ~KeyLock();
    KeyLock(const KeyLock&) = delete;
    KeyLock& operator=(const KeyLock&) = delete;
};

// Takes the lock of the key file at key_path into *lock (which must not
// hold one). Returns LOCK_HELD, LOCK_BUSY, or LOCK_FAILED with errno.
LockResult keyfile_lock(const char* key_path, KeyLock* lock);
