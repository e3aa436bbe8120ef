// see input.h
#include "keyfile/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/descriptor.h"
#include "support/wipe.h"

namespace {

constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr size_t READ_CHUNK = 4096;

// Closes the descriptor on every exit, keeping errno.
class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser()
    {
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int fd_;
};

// Reads fd to its end into out; more than max_size bytes is READ_TOO_BIG
// (the file may have grown since its size was looked at, and a stream has
// no size to look at). A non-blocking stream is waited on.
ReadResult read_to_end(int fd, uint32_t max_size, Buffer* out)
{
    uint8_t chunk[READ_CHUNK];
    WipeGuard<uint8_t[READ_CHUNK]> wipe_chunk(chunk);
    uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!descriptor_wait_readable(fd))
                return READ_FAILED;
            continue;
        }
        if (got < 0)
            return READ_FAILED;
        if (got == 0)
            return READ_OK;
        total += static_cast<uint64_t>(got);
        if (total > max_size)
            return READ_TOO_BIG;
        // Grown no further than the limit allows (and its spare byte): a
        // stream cut at its limit holds no more than the limit.
        const uint64_t most = uint64_t{buffer_length(out)} + static_cast<uint64_t>(got) + (max_size - total) + 1;
        buffer_reserve(out, static_cast<uint32_t>(got), static_cast<uint32_t>(std::min<uint64_t>(most, UINT32_MAX)));
        buffer_append(out, chunk, static_cast<uint32_t>(got));
    }
}

// The checks and the read on an opened file; a file with other names is
// refused when only_name.
ReadResult read_opened(int fd, uint32_t max_size, Buffer* out, FileIdentity* identity, bool only_name = false)
{
    const FdCloser closer(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return READ_FAILED;
    if (!S_ISREG(info.st_mode))
        return READ_NOT_REGULAR;
    if (only_name && info.st_nlink > 1)
        return READ_HARD_LINKS;
    if (static_cast<uint64_t>(info.st_size) > max_size)
        return READ_TOO_BIG;
    if (identity != nullptr)
        *identity = file_identity(info);
    // Room for the whole file at once; a file that grows meanwhile doubles it.
    buffer_reserve(out, static_cast<uint32_t>(info.st_size));
    return read_to_end(fd, max_size, out);
}

bool is_device(const struct stat& info)
{
    return S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode);
}

// What an input is, before or after opening: a device or a directory is
// refused with its own outcome, anything else read (READ_OK here).
ReadResult input_kind(const struct stat& info)
{
    if (is_device(info))
        return READ_DEVICE;
    if (S_ISDIR(info.st_mode))
        return READ_DIRECTORY;
    return READ_OK;
}

// An opened input that was not a regular file when looked at (a named
// pipe), read to its end; whatever was opened is read with the size limit.
ReadResult read_opened_stream(int fd, uint32_t max_size, Buffer* out, FileIdentity* identity)
{
    const FdCloser closer(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return READ_FAILED;
    // The name may lead elsewhere by now: what was opened is what counts.
    const ReadResult kind = input_kind(info);
    if (kind != READ_OK)
        return kind;
    if (identity != nullptr)
        *identity = file_identity(info);
    return read_to_end(fd, max_size, out);
}

}  // namespace

ReadResult keyfile_read_input(const char* path, uint32_t max_size, Buffer* out, FileIdentity* identity)
{
    // Looked at before opening: some devices act on open, and a directory
    // is the caller's to walk.
    struct stat info;
    if (::stat(path, &info) != 0)
        return READ_FAILED;
    const ReadResult kind = input_kind(info);
    if (kind != READ_OK)
        return kind;
    if (S_ISREG(info.st_mode))
        return keyfile_read_file(path, max_size, out, identity);
    // Non-blocking, so that a named pipe without a writer opens at once
    // (and then reads as empty) instead of waiting for one.
    const int fd = ::open(path, READ_FLAGS);
    if (fd < 0)
        return READ_FAILED;
    return read_opened_stream(fd, max_size, out, identity);
}

ReadResult keyfile_read_descriptor(int fd, uint32_t max_size, Buffer* out)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return READ_FAILED;
    if (S_ISDIR(info.st_mode))
        return READ_DIRECTORY;
    return read_to_end(fd, max_size, out);
}

ReadResult keyfile_read_file(const char* path, uint32_t max_size, Buffer* out, FileIdentity* identity)
{
    // Looked at before opening, so that no device is even opened (some act
    // on open); the check on the opened file is the one that counts.
    struct stat info;
    if (::stat(path, &info) == 0 && !S_ISREG(info.st_mode))
        return READ_NOT_REGULAR;
    const int fd = ::open(path, READ_FLAGS);
    if (fd < 0)
        return READ_FAILED;
    return read_opened(fd, max_size, out, identity);
}

ReadResult keyfile_read_for_update(const char* path, uint32_t max_size, Buffer* out, ReadKey* read)
{
    DirEntry entry;
    if (!dir_entry_open(path, &entry))
        return READ_FAILED;
    struct stat info;
    if (dir_entry_stat(entry.dir_fd, entry.leaf, &info)) {
        if (S_ISLNK(info.st_mode))
            return READ_LINK;
        if (!S_ISREG(info.st_mode))
            return READ_NOT_REGULAR;
    }
    const int fd = ::openat(entry.dir_fd, entry.leaf.c_str(), READ_FLAGS | O_NOFOLLOW);
    if (fd < 0)
        return errno == ELOOP ? READ_LINK : READ_FAILED;
    const uint32_t start = buffer_length(out);
    const ReadResult result = read_opened(fd, max_size, out, &read->identity, true);
    if (result == READ_OK)
        read->content = std::span<const uint8_t>(buffer_data(out) + start, buffer_length(out) - start);
    return result;
}
