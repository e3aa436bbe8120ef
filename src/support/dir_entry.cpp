// see dir_entry.h
#include "support/dir_entry.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr int MAX_NAME_TRIES = 100;
constexpr char NAME_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t ALPHABET_SIZE = sizeof NAME_ALPHABET - 1;
constexpr char PROC_FD[] = "/proc/self/fd/";

// Six name characters that differ from call to call: from the kernel's
// generator, so that another user cannot plant the names we will try; the
// clock and the process stand in should it fail.
std::string random_suffix(unsigned attempt)
{
    uint8_t bytes[TEMP_NAME_RANDOM];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                       (static_cast<uint64_t>(::getpid()) << 40) ^ (uint64_t{attempt} * 0x9e3779b97f4a7c15u);
        for (uint8_t& byte : bytes) {
            mix = mix * 6364136223846793005u + 1442695040888963407u;
            byte = static_cast<uint8_t>(mix >> 33);
        }
    }
    std::string suffix;
    for (const uint8_t byte : bytes)
        suffix += NAME_ALPHABET[byte % ALPHABET_SIZE];
    return suffix;
}

std::string temp_stem(std::string_view leaf)
{
    return "." + std::string(leaf.substr(0, TEMP_LEAF_KEPT)) + TEMP_NAME_MARK;
}

// Whether entry is stem and six letters or digits.
bool has_temp_name(std::string_view entry, std::string_view stem)
{
    if (entry.size() != stem.size() + TEMP_NAME_RANDOM || !entry.starts_with(stem))
        return false;
    for (const char c : entry.substr(stem.size()))
        if (c == '\0' || std::strchr(NAME_ALPHABET, c) == nullptr)
            return false;
    return true;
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

std::string proc_path(int fd)
{
    return PROC_FD + std::to_string(fd);
}

// Locks a file just made. False when another run got to it first: a sweep
// that holds it locked, or has already removed its name. A file system
// without flock leaves it unlocked, but then no sweep can lock it either.
bool lock_new_file(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno != EWOULDBLOCK;
    struct stat info;
    return ::fstat(fd, &info) != 0 || info.st_nlink > 0;
}

// An unnamed file in the directory; -1 with errno when the file system (or
// the kernel) has none, or /proc, through which it is linked in, is missing.
int create_unnamed(int dir_fd, mode_t mode)
{
    const int fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    if (::faccessat(AT_FDCWD, proc_path(fd).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
        close_quietly(fd);
        errno = EOPNOTSUPP;
        return -1;
    }
    (void)lock_new_file(fd);  // nobody else can reach it before it has a name
    return fd;
}

bool no_unnamed_files(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// A new file under a new temporary name, locked.
int create_named(int dir_fd, std::string_view leaf, mode_t mode, TempFile* temp)
{
    const std::string stem = temp_stem(leaf);
    for (unsigned attempt = 0; attempt < MAX_NAME_TRIES; attempt++) {
        const std::string name = stem + random_suffix(attempt);
        const int fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return 0;
        if (lock_new_file(fd)) {
            temp->fd = fd;
            temp->name = name;
            return 1;
        }
        // The sweeping run removes it; this run takes another name.
        close_quietly(fd);
    }
    errno = EEXIST;
    return 0;
}

// Gives an unnamed file a temporary name of its own.
int link_to_temporary_name(TempFile* temp, std::string_view leaf)
{
    const std::string stem = temp_stem(leaf);
    const std::string from = proc_path(temp->fd);
    for (unsigned attempt = 0; attempt < MAX_NAME_TRIES; attempt++) {
        const std::string name = stem + random_suffix(attempt);
        if (::linkat(AT_FDCWD, from.c_str(), temp->dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp->name = name;
            return 1;
        }
        if (errno != EEXIST)
            return 0;
    }
    return 0;
}

// The leftover at name, if it is one: a regular file of ours, the same one
// that was opened, that nobody holds locked. Removed while we hold its lock.
void remove_if_abandoned(int dir_fd, const char* name)
{
    struct stat seen;
    if (::fstatat(dir_fd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
        seen.st_uid != ::geteuid())
        return;
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened;
    struct stat again;
    if (::fstat(fd, &opened) == 0 && file_identity(opened) == file_identity(seen) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dir_fd, name, &again, AT_SYMLINK_NOFOLLOW) == 0 &&
        file_identity(again) == file_identity(opened))
        ::unlinkat(dir_fd, name, 0);
    close_quietly(fd);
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

bool dir_entry_under_dev(int dir_fd)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(proc_path(dir_fd).c_str(), target, sizeof target);
    if (length > 0 && static_cast<size_t>(length) < sizeof target) {
        const std::string_view path(target, static_cast<size_t>(length));
        return path == "/dev" || path.starts_with("/dev/");
    }
    struct stat dir;
    struct stat dev;
    return ::fstat(dir_fd, &dir) == 0 && ::stat("/dev", &dev) == 0 && file_identity(dir) == file_identity(dev);
}

TempFile::~TempFile()
{
    const int saved = errno;
    // The name goes first, while the lock still tells every sweep it is ours.
    if (!name.empty())
        ::unlinkat(dir_fd, name.c_str(), 0);
    if (fd >= 0)
        ::close(fd);
    errno = saved;
}

bool temp_file_name_of(std::string_view entry, std::string_view leaf)
{
    return has_temp_name(entry, temp_stem(leaf));
}

int temp_file_create(int dir_fd, std::string_view leaf, mode_t mode, TempFile* temp)
{
    temp->dir_fd = dir_fd;
    const int fd = create_unnamed(dir_fd, mode);
    if (fd >= 0) {
        temp->fd = fd;
        temp->unnamed = true;
        return 1;
    }
    if (!no_unnamed_files(errno))
        return 0;
    return create_named(dir_fd, leaf, mode, temp);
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
    return (!mode || ::fchmod(temp->fd, *mode) == 0) && fd_write_all(temp->fd, bytes) &&
           (flush == Flush::none || ::fsync(temp->fd) == 0);
}

int temp_file_place_new(TempFile* temp, const std::string& leaf)
{
    if (temp->unnamed)
        return ::linkat(AT_FDCWD, proc_path(temp->fd).c_str(), temp->dir_fd, leaf.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (::renameat2(temp->dir_fd, temp->name.c_str(), temp->dir_fd, leaf.c_str(), RENAME_NOREPLACE) != 0)
        return 0;
    temp->name.clear();
    return 1;
}

int temp_file_place_over(TempFile* temp, const std::string& leaf)
{
    if (temp->name.empty() && !link_to_temporary_name(temp, leaf))
        return 0;
    if (::renameat(temp->dir_fd, temp->name.c_str(), temp->dir_fd, leaf.c_str()) != 0)
        return 0;
    temp->name.clear();
    return 1;
}

void temp_file_sweep(int dir_fd, std::initializer_list<std::string_view> leaves)
{
    std::vector<std::string> stems;
    for (const std::string_view leaf : leaves)
        stems.push_back(temp_stem(leaf));
    const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0)
        return;
    DIR* listing = ::fdopendir(list_fd);
    if (listing == nullptr) {
        close_quietly(list_fd);
        return;
    }
    std::vector<std::string> found;
    // Once through the directory for all the names: it may be a crowded one.
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        for (const std::string& stem : stems)
            if (name.front() == '.' && has_temp_name(name, stem)) {
                found.emplace_back(name);
                break;
            }
    }
    ::closedir(listing);
    for (const std::string& name : found)
        remove_if_abandoned(dir_fd, name.c_str());
}
