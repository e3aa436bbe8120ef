// see dir_entry.h
#include "support/dir_entry.h"

#include <fcntl.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int MAX_NAME_TRIES = 100;
constexpr size_t TEMP_LEAF_KEPT = 200;  // leaves room for the dot and suffix within NAME_MAX

// Six name characters that differ from call to call; a clash is retried.
std::string name_suffix(unsigned attempt)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                   (static_cast<uint64_t>(::getpid()) << 40) ^ (uint64_t{attempt} * 0x9e3779b97f4a7c15u);
    std::string suffix;
    for (int i = 0; i < 6; i++) {
        mix = mix * 6364136223846793005u + 1442695040888963407u;
        suffix += alphabet[(mix >> 33) % (sizeof alphabet - 1)];
    }
    return suffix;
}

// A directory we may not list can still be searched and written: it is
// then held for search only.
int open_directory(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Closes fd keeping errno.
void close_quietly(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

}  // namespace

FileIdentity file_identity(const struct stat& info)
{
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

DirEntry::~DirEntry()
{
    if (dir_fd >= 0)
        close_quietly(dir_fd);
}

int dir_entry_open(const char* path, DirEntry* entry)
{
    const std::string_view name(path);
    if (name.empty()) {
        errno = ENOENT;
        return 0;
    }
    if (name.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return 0;
    }
    const size_t slash = name.rfind('/');
    const std::string_view leaf = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        errno = EISDIR;
        return 0;
    }
    if (leaf.size() > NAME_MAX) {
        errno = ENAMETOOLONG;
        return 0;
    }
    const std::string dir = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(name.substr(0, slash));
    const int fd = open_directory(dir);
    if (fd < 0)
        return 0;
    if (entry->dir_fd >= 0)
        ::close(entry->dir_fd);
    entry->dir_fd = fd;
    entry->leaf = leaf;
    return 1;
}

int dir_entry_stat(int dir_fd, const std::string& leaf, struct stat* info)
{
    return ::fstatat(dir_fd, leaf.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0;
}

int dir_entry_sync(int dir_fd)
{
    // EBADF: held for search only; EINVAL: the file system cannot flush a directory.
    return ::fsync(dir_fd) == 0 || errno == EBADF || errno == EINVAL;
}

TempFile::~TempFile()
{
    const int saved = errno;
    if (fd >= 0)
        ::close(fd);
    if (!name.empty())
        ::unlinkat(dir_fd, name.c_str(), 0);
    errno = saved;
}

int temp_file_create(int dir_fd, std::string_view leaf, mode_t mode, TempFile* temp)
{
    const std::string stem = "." + std::string(leaf.substr(0, TEMP_LEAF_KEPT)) + ".";
    for (unsigned attempt = 0; attempt < MAX_NAME_TRIES; attempt++) {
        const std::string name = stem + name_suffix(attempt);
        const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            temp->dir_fd = dir_fd;
            temp->fd = fd;
            temp->name = name;
            return 1;
        }
        if (errno != EEXIST)
            return 0;
    }
    return 0;
}

int fd_write_all(int fd, std::span<const uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = EIO;
            return 0;
        }
        bytes = bytes.subspan(static_cast<size_t>(wrote));
    }
    return 1;
}

int temp_file_fill(TempFile* temp, std::span<const uint8_t> bytes, std::optional<mode_t> mode, Flush flush)
{
    if ((mode && ::fchmod(temp->fd, *mode) != 0) || !fd_write_all(temp->fd, bytes) ||
        (flush == Flush::to_disk && ::fsync(temp->fd) != 0))
        return 0;
    const int fd = temp->fd;
    temp->fd = -1;
    return ::close(fd) == 0;
}

int temp_file_rename(TempFile* temp, const std::string& leaf)
{
    if (::renameat(temp->dir_fd, temp->name.c_str(), temp->dir_fd, leaf.c_str()) != 0)
        return 0;
    temp->name.clear();
    return 1;
}
