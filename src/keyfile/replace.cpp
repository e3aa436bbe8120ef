// see replace.h
#include "keyfile/replace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

constexpr int MAX_LINK_HOPS = 40;
constexpr int MAX_NAME_TRIES = 100;
constexpr mode_t KEY_FILE_MODE = 0600;
constexpr mode_t TEXT_FILE_MODE = 0666;  // less the umask, as fopen creates files

// The directory part of path with its trailing slash, or "" for a bare name.
std::string directory_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links from path to the name of the file they end at,
// which need not exist yet. Returns 1, or 0 with errno set.
int resolve_links(const char* path, std::string* target)
{
    std::string current = path;
    for (int hop = 0; hop < MAX_LINK_HOPS; hop++) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno != ENOENT)
                return 0;
            *target = current;  // not there yet: it will be created
            return 1;
        }
        if (!S_ISLNK(info.st_mode)) {
            *target = current;
            return 1;
        }
        std::vector<char> link(static_cast<size_t>(info.st_size) + 2);
        const ssize_t got = ::readlink(current.c_str(), link.data(), link.size());
        if (got < 0)
            return 0;
        if (got == 0 || static_cast<size_t>(got) >= link.size() - 1) {
            errno = ENOENT;  // empty, or changed while being read
            return 0;
        }
        const std::string next(link.data(), static_cast<size_t>(got));
        current = next.front() == '/' ? next : directory_of(current) + next;
    }
    errno = ELOOP;
    return 0;
}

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

// Creates a new file beside target, never following a link and never
// opening an existing file. Returns the descriptor, or -1 with errno set.
int create_temporary(const std::string& target, mode_t mode, std::string* temp_name)
{
    const auto slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    for (unsigned attempt = 0; attempt < MAX_NAME_TRIES; attempt++) {
        *temp_name = directory_of(target) + "." + base.substr(0, 200) + "." + name_suffix(attempt);
        const int fd = ::open(temp_name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Writes all size bytes, resuming after short writes and interruptions.
int write_all(int fd, const uint8_t* data, uint32_t size)
{
    uint32_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = EIO;
            return 0;
        }
        done += static_cast<uint32_t>(wrote);
    }
    return 1;
}

// The file being replaced, when there is one to take owner and bits from.
struct OldFile {
    bool present = false;
    struct stat info {};
};

// A secret's target is already the end of any link, and whatever is there
// lends its owner. A public file takes owner and bits only from a regular
// file: a link at its name is replaced, not inherited from.
OldFile look_at_old_file(const std::string& target, ReplaceKind kind)
{
    OldFile old;
    old.present = ::lstat(target.c_str(), &old.info) == 0 &&
                  (kind == ReplaceKind::secret || S_ISREG(old.info.st_mode));
    return old;
}

// The new file keeps the owner of the one it replaces when the system lets
// us (an administrator saving a user's key); otherwise it is ours.
void keep_owner(int fd, const OldFile& old)
{
    if (old.present && (old.info.st_uid != ::geteuid() || old.info.st_gid != ::getegid())) {
        const int saved = errno;
        if (::fchown(fd, old.info.st_uid, old.info.st_gid) != 0)
            errno = saved;
    }
}

// Permission bits after the owner is settled (a change of owner may clear some).
int set_mode(int fd, const OldFile& old, ReplaceKind kind)
{
    if (kind == ReplaceKind::secret)
        return ::fchmod(fd, KEY_FILE_MODE) == 0;
    // A new public file keeps what the creating call gave it.
    return !old.present || ::fchmod(fd, old.info.st_mode & 0777) == 0;
}

// Owner, mode, contents, and everything on disk before the rename makes them visible.
int fill_temporary(int fd, const OldFile& old, ReplaceKind kind, const uint8_t* data, uint32_t size)
{
    keep_owner(fd, old);
    return set_mode(fd, old, kind) && write_all(fd, data, size) && ::fsync(fd) == 0;
}

// Makes the rename itself durable; a failure here loses nothing.
void sync_directory(const std::string& target)
{
    const std::string dir = directory_of(target);
    const int saved = errno;
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
    errno = saved;
}

// Ignores SIGXFSZ while it lives: past a file size limit the write then
// fails with EFBIG and the clean-up runs, where the signal would end the
// process with the temporary file left behind.
class IgnoreFileSizeSignal {
public:
    IgnoreFileSizeSignal()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, &old_);
    }
    ~IgnoreFileSizeSignal()
    {
        const int saved = errno;
        ::sigaction(SIGXFSZ, &old_, nullptr);
        errno = saved;
    }
    IgnoreFileSizeSignal(const IgnoreFileSizeSignal&) = delete;
    IgnoreFileSizeSignal& operator=(const IgnoreFileSizeSignal&) = delete;

private:
    struct sigaction old_ {};
};

}  // namespace

int replace_file_contents(const char* path, const uint8_t* data, uint32_t size, ReplaceKind kind)
{
    std::string target = path;
    std::string temp_name;
    if (kind == ReplaceKind::secret && !resolve_links(path, &target))
        return 0;
    const OldFile old = look_at_old_file(target, kind);
    const IgnoreFileSizeSignal ignore_file_size;
    int fd = create_temporary(target, kind == ReplaceKind::secret ? KEY_FILE_MODE : TEXT_FILE_MODE, &temp_name);
    if (fd < 0)
        return 0;
    if (fill_temporary(fd, old, kind, data, size)) {
        const int closed = ::close(fd);
        fd = -1;
        if (closed == 0 && ::rename(temp_name.c_str(), target.c_str()) == 0) {
            sync_directory(target);
            return 1;
        }
    }
    // Keep the failing step's errno for the caller's message.
    const int saved = errno;
    if (fd >= 0)
        ::close(fd);
    ::unlink(temp_name.c_str());
    errno = saved;
    return 0;
}
