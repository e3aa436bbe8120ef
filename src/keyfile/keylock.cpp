// see keylock.h
#include "keyfile/keylock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

constexpr long RETRY_NS = 50L * 1000 * 1000;
// A key replaced this often while we wait is as busy as one held.
constexpr int MAX_ROUNDS = 16;
constexpr int OPEN_FLAGS = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int64_t now_ms()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void close_quietly(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// What one round of locking came to.
enum class Round { held, no_file, busy, failed, replaced, unavailable };

// A failure of flock that says this file system gives no locks.
bool no_locks_here(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP;  // ENOTSUP is the same number
}

// A key file that cannot be opened as its lock needs: it is there, but this
// user may not open it that way (a 0400 key opened for writing, a read-only
// file system).
bool cannot_open_for_lock(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// Tries the lock until it is had or the deadline has passed.
Round wait_for_lock(int fd, int64_t deadline)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return Round::held;
        if (errno == EINTR)
            continue;
        if (no_locks_here(errno))
            return Round::unavailable;
        if (errno != EWOULDBLOCK)
            return Round::failed;
        if (now_ms() >= deadline)
            return Round::busy;
        const struct timespec pause = {0, RETRY_NS};
        ::nanosleep(&pause, nullptr);
    }
}

// The key file opened for its lock, or -1: errno ENOENT or ELOOP when no
// regular file is at the name any more.
int open_key_file(int dir_fd, const std::string& leaf, int access)
{
    return ::openat(dir_fd, leaf.c_str(), access | OPEN_FLAGS);
}

// flock on NFS needs a descriptor open for writing.
Round lock_file(int dir_fd, const std::string& leaf, int* fd, int64_t deadline)
{
    Round round = wait_for_lock(*fd, deadline);
    if (round != Round::failed || errno != EBADF)
        return round;
    const int writable = open_key_file(dir_fd, leaf, O_RDWR);
    if (writable < 0)
        return cannot_open_for_lock(errno) ? Round::unavailable : Round::failed;
    close_quietly(*fd);
    *fd = writable;
    return wait_for_lock(*fd, deadline);
}

// One round: the file at the name, opened, locked, and still at the name.
Round lock_once(int dir_fd, const std::string& leaf, int64_t deadline, int* fd, FileIdentity* identity)
{
    struct stat info;
    // Only a regular file is opened: opening a device may act on it.
    if (!dir_entry_stat(dir_fd, leaf, &info))
        return errno == ENOENT ? Round::no_file : Round::failed;
    if (!S_ISREG(info.st_mode))
        return Round::no_file;
    *identity = file_identity(info);
    *fd = open_key_file(dir_fd, leaf, O_RDONLY);
    if (*fd < 0 && cannot_open_for_lock(errno))
        return Round::unavailable;
    if (*fd < 0)
        return errno == ENOENT || errno == ELOOP ? Round::replaced : Round::failed;
    struct stat opened;
    if (::fstat(*fd, &opened) != 0)
        return Round::failed;
    if (!S_ISREG(opened.st_mode))
        return Round::replaced;
    *identity = file_identity(opened);
    const Round round = lock_file(dir_fd, leaf, fd, deadline);
    if (round != Round::held)
        return round;
    struct stat now;
    if (!dir_entry_stat(dir_fd, leaf, &now))
        return errno == ENOENT ? Round::replaced : Round::failed;
    return file_identity(now) == *identity ? Round::held : Round::replaced;
}

}  // namespace

KeyLock::~KeyLock()
{
    if (fd >= 0)
        close_quietly(fd);  // drops the lock
}

LockResult keyfile_lock(const char* key_path, KeyLock* lock)
{
    DirEntry entry;
    if (!dir_entry_open(key_path, &entry))
        return LOCK_FAILED;
    const int64_t deadline = now_ms() + KEYFILE_LOCK_WAIT_MS;
    for (int rounds = 0; rounds < MAX_ROUNDS; rounds++) {
        int fd = -1;
        FileIdentity identity;
        const Round round = lock_once(entry.dir_fd, entry.leaf, deadline, &fd, &identity);
        if (round == Round::held) {
            lock->fd = fd;
            lock->identity = identity;
            return LOCK_HELD;
        }
        if (fd >= 0)
            close_quietly(fd);
        switch (round) {
        case Round::unavailable:
            lock->identity = identity;
            return LOCK_UNAVAILABLE;
        case Round::no_file:
            return LOCK_NO_FILE;
        case Round::busy:
            return LOCK_BUSY;
        case Round::failed:
            return LOCK_FAILED;
        case Round::held:
        case Round::replaced:
            break;
        }
    }
    return LOCK_BUSY;
}
