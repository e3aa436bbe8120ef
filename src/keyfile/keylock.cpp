// see keylock.h
#include "keyfile/keylock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/dir_entry.h"

namespace {

constexpr size_t LOCK_LEAF_KEPT = 200;
constexpr long RETRY_NS = 50L * 1000 * 1000;
constexpr int OPEN_FLAGS = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int open_lock_file(int dir_fd, const std::string& name)
{
    const int fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | OPEN_FLAGS, 0600);
    if (fd >= 0 || (errno != EACCES && errno != EROFS))
        return fd;
    // One already there can be locked for reading; if there is none, the
    // reason is that none could be made.
    const int cannot_create = errno;
    const int read_only = ::openat(dir_fd, name.c_str(), O_RDONLY | OPEN_FLAGS);
    if (read_only < 0 && errno == ENOENT)
        errno = cannot_create;
    return read_only;
}

int64_t now_ms()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Tries the lock until it is had or the wait is over.
LockResult wait_for_lock(int fd)
{
    const int64_t deadline = now_ms() + KEYFILE_LOCK_WAIT_MS;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return LOCK_HELD;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return LOCK_FAILED;
        if (now_ms() >= deadline)
            return LOCK_BUSY;
        const struct timespec pause = {0, RETRY_NS};
        ::nanosleep(&pause, nullptr);
    }
}

// Only a file is locked: a FIFO or device at the lock file's name is not ours.
LockResult lock_opened(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return LOCK_FAILED;
    if (!S_ISREG(info.st_mode)) {
        errno = ENOLCK;
        return LOCK_FAILED;
    }
    return wait_for_lock(fd);
}

}  // namespace

KeyLock::~KeyLock()
{
    if (fd >= 0) {
        const int saved = errno;
        ::close(fd);  // drops the lock
        errno = saved;
    }
}

LockResult keyfile_lock(const char* key_path, KeyLock* lock)
{
    DirEntry entry;
    if (!dir_entry_open(key_path, &entry))
        return LOCK_FAILED;
    const std::string name = "." + entry.leaf.substr(0, LOCK_LEAF_KEPT) + ".lock";
    const int fd = open_lock_file(entry.dir_fd, name);
    if (fd < 0)
        return LOCK_FAILED;
    const LockResult result = lock_opened(fd);
    if (result == LOCK_HELD) {
        lock->fd = fd;
        return result;
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}
