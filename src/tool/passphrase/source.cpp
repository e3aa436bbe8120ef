// see source.h
#include "tool/passphrase/source.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "support/descriptor.h"
#include "support/escape.h"
#include "support/wipe.h"
#include "tool/constants.h"
#include "tool/terminal/prompt.h"
#include "tool/messages.h"

// What this file tells its user.
constexpr char MSG_SOURCE_UNREADABLE[] = "Could not read the passphrase from %s: %s.\n";
constexpr char MSG_SOURCE_VARIABLE_UNSET[] = "The passphrase variable %s is not set.\n";
constexpr char MSG_SOURCE_UNKNOWN[] =
    "Unknown passphrase source '%.*s': use pass:TEXT, env:VAR, file:PATH, fd:N or stdin.\n";
// A source that gives nothing: the source as given, then -P or -N.
constexpr char MSG_SOURCE_EMPTY[] =
    "The passphrase from %s is empty; to use no passphrase, say so with pass: or %s ''.\n";
// A new passphrase that is white space alone, taken as an empty one: the same parts.
constexpr char MSG_SOURCE_BLANK[] =
    "The passphrase from %s is only white space; to use no passphrase, say so with pass: or %s ''.\n";
// Why a source was not read, after MSG_SOURCE_UNREADABLE.
constexpr char REASON_SOURCE_DEVICE[] = "it is a device, not a file or a pipe";
constexpr char REASON_SOURCE_NOT_A_FILE[] = "it is not a file or a pipe";
constexpr char REASON_SOURCE_TOO_LARGE[] = "it is larger than 64 KiB";
// The name of the file system follows.
constexpr char REASON_SOURCE_KERNEL_MADE[] = "it is on %s, whose files the kernel makes as they are read";
constexpr char WARN_SHARED_PASSPHRASE_FILE[] = "warning: passphrase file %s can be read by other users\n";

namespace {

// The longest passphrase a source may give; more is refused, never cut.
constexpr size_t SOURCE_MAX_LENGTH = 4096;
// A passphrase file holds a line or a few; a larger file was named by mistake.
constexpr off_t SOURCE_FILE_MAX_SIZE = 64 * 1024;


// The first line read from fd, byte by byte so that nothing after it is
// consumed (the rest of standard input may answer later questions); a
// non-blocking descriptor is waited on. Returns 1, or 0 with errno set
// (EINVAL for a zero byte, EFBIG for a line beyond SOURCE_MAX_LENGTH).
int read_first_line(int fd, SecretText* out)
{
    char line[SOURCE_MAX_LENGTH + 1];
    WipeGuard wipe_line(line);
    size_t length = 0;
    for (;;) {
        char byte;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN) {
            if (!descriptor_wait_readable(fd))
                return 0;
            continue;
        }
        if (got < 0)
            return 0;
        if (got == 0 || byte == '\n')
            break;
        if (byte == '\0' || length == SOURCE_MAX_LENGTH) {
            errno = byte == '\0' ? EINVAL : EFBIG;
            return 0;
        }
        line[length++] = byte;
    }
    if (length > 0 && line[length - 1] == '\r')
        length--;
    *out = SecretText::copy_of(std::string_view(line, length));
    return 1;
}

int say_unreadable(const std::string& shown, const char* reason)
{
    std::fprintf(stderr, MSG_SOURCE_UNREADABLE, shown.c_str(), reason);
    return 0;
}

// Whether the file behind a source is read.
enum class Admitted : uint8_t { read, nothing, refused };

// A regular file, a pipe or a socket is read. The null device gives
// nothing; any other device (a terminal, /dev/urandom, a disk) would give
// whatever it makes and is refused, as is everything else. limit_size
// refuses a regular file over SOURCE_FILE_MAX_SIZE. Refusals are said.
Admitted admit(const struct stat& info, const std::string& shown, bool limit_size)
{
    const bool character = S_ISCHR(info.st_mode);
    if (character && info.st_rdev == makedev(1, 3))
        return Admitted::nothing;
    const char* reason = nullptr;
    if (character || S_ISBLK(info.st_mode))
        reason = REASON_SOURCE_DEVICE;
    else if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode))
        reason = REASON_SOURCE_NOT_A_FILE;
    else if (limit_size && S_ISREG(info.st_mode) && info.st_size > SOURCE_FILE_MAX_SIZE)
        reason = REASON_SOURCE_TOO_LARGE;
    if (reason == nullptr)
        return Admitted::read;
    say_unreadable(shown, reason);
    return Admitted::refused;
}

// The file systems whose files the kernel makes as they are read: their
// sizes say nothing (procfs gives 0, sysfs a page), and none holds a
// passphrase, so a name there (file:/proc/self/status) is a mistake whose
// first line would become the passphrase.
struct KernelFileSystem {
    decltype(statfs::f_type) magic;
    const char* name;
};
constexpr KernelFileSystem KERNEL_FILE_SYSTEMS[] = {
    {PROC_SUPER_MAGIC, "procfs"},
    {SYSFS_MAGIC, "sysfs"},
    {DEBUGFS_MAGIC, "debugfs"},
    {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"},
    {CGROUP_SUPER_MAGIC, "cgroupfs"},
    {CGROUP2_SUPER_MAGIC, "cgroup2fs"},
    {BPF_FS_MAGIC, "bpffs"},
    {EFIVARFS_MAGIC, "efivarfs"},
    {PSTOREFS_MAGIC, "pstorefs"},
};

// admit for an open descriptor (info is its fstat), which also refuses a
// regular file the kernel makes (KERNEL_FILE_SYSTEMS).
Admitted admit_open(int fd, const struct stat& info, const std::string& shown, bool limit_size)
{
    const Admitted admitted = admit(info, shown, limit_size);
    struct statfs where;
    if (admitted != Admitted::read || !S_ISREG(info.st_mode) || ::fstatfs(fd, &where) < 0)
        return admitted;
    for (const KernelFileSystem& system : KERNEL_FILE_SYSTEMS) {
        if (where.f_type == system.magic) {
            char reason[sizeof REASON_SOURCE_KERNEL_MADE + 16];
            std::snprintf(reason, sizeof reason, REASON_SOURCE_KERNEL_MADE, system.name);
            say_unreadable(shown, reason);
            return Admitted::refused;
        }
    }
    return Admitted::read;
}

// A passphrase file readable by others is no secret: say so, but go on.
void warn_if_shared(const struct stat& info, const std::string& shown)
{
    if (S_ISREG(info.st_mode) && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        std::fprintf(stderr, WARN_SHARED_PASSPHRASE_FILE, shown.c_str());
}

// The first line of an open descriptor that admit let through.
int read_admitted(int fd, const std::string& shown, SecretText* out)
{
    if (read_first_line(fd, out))
        return 1;
    return say_unreadable(shown, std::strerror(errno));
}

// Closes a descriptor on every path.
struct ClosedOnExit {
    int fd;
    ~ClosedOnExit()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

int from_file(const char* path, SecretText* out)
{
    const std::string shown = terminal_text(path);
    // Looked at before it is opened: opening a device may already act on it.
    struct stat info;
    if (::stat(path, &info) < 0)
        return say_unreadable(shown, std::strerror(errno));
    Admitted admitted = admit(info, shown, true);
    if (admitted == Admitted::read) {
        // Non-blocking: a named pipe without a writer reads as empty at
        // once instead of waiting for one that may never come.
        const ClosedOnExit file{::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)};
        if (file.fd < 0 || ::fstat(file.fd, &info) < 0)
            return say_unreadable(shown, std::strerror(errno));
        // The name may lead elsewhere by now: what was opened is what counts.
        admitted = admit_open(file.fd, info, shown, true);
        if (admitted == Admitted::read) {
            warn_if_shared(info, shown);
            return read_admitted(file.fd, shown, out);
        }
    }
    if (admitted == Admitted::refused)
        return 0;
    *out = SecretText::copy_of("");
    return 1;
}

// A descriptor number as the whole of text, or -1.
int descriptor_number(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || number > INT32_MAX)
        return -1;
    return static_cast<int>(number);
}

int from_descriptor(int fd, const std::string& shown, SecretText* out)
{
    struct stat info;
    if (::fstat(fd, &info) < 0)
        return say_unreadable(shown, std::strerror(errno));
    switch (admit_open(fd, info, shown, false)) {
    case Admitted::read:
        return read_admitted(fd, shown, out);
    case Admitted::nothing:
        *out = SecretText::copy_of("");
        return 1;
    case Admitted::refused:
        break;
    }
    return 0;
}

// Standard input at a terminal is typed without echo, as at the prompt. The
// terminal is opened anew, so that the prompt's non-blocking mode is its own
// and not that of a descriptor shared with the shell.
int from_standard_input(const char* prompt, SecretText* out)
{
    const std::string shown = "standard input";
    if (::isatty(STDIN_FILENO) != 1)
        return from_descriptor(STDIN_FILENO, shown, out);
    const ClosedOnExit terminal{::open("/proc/self/fd/0", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)};
    if (terminal.fd < 0)
        return say_unreadable(shown, std::strerror(errno));
    *out = SecretText::adopt(prompt_passphrase_on(terminal.fd, prompt));
    // End of input gives nothing, as an empty line does.
    if (!out->held())
        *out = SecretText::copy_of("");
    return 1;
}

int from_environment(const char* variable, SecretText* out)
{
    const char* value = std::getenv(variable);
    if (value == nullptr) {
        std::fprintf(stderr, MSG_SOURCE_VARIABLE_UNSET, terminal_text(variable).c_str());
        return 0;
    }
    *out = SecretText::copy_of(value);
    return 1;
}

bool starts_with(const char* text, std::string_view prefix)
{
    return std::strncmp(text, prefix.data(), prefix.size()) == 0;
}

// Only the notation is shown: a mistyped "pass:" may be followed by the secret.
void say_unknown_notation(const char* source)
{
    const std::string notation = terminal_text(std::string_view(source, std::strcspn(source, ":")));
    std::fprintf(stderr, MSG_SOURCE_UNKNOWN, static_cast<int>(notation.size()), notation.c_str());
}

// A line of white space alone: what a stray blank line or a trailing space
// in an editor gives, not a passphrase anyone chose.
bool is_blank(std::string_view text)
{
    return text.find_first_not_of(" \t\v\f\r") == std::string_view::npos;
}

// Reads any source but "pass:"; an empty passphrase is returned as it is.
int from_named_source(const char* source, const char* prompt, SecretText* out)
{
    if (starts_with(source, "env:"))
        return from_environment(source + 4, out);
    if (starts_with(source, "file:"))
        return from_file(source + 5, out);
    if (starts_with(source, "fd:")) {
        const int fd = descriptor_number(source + 3);
        if (fd >= 0)
            return from_descriptor(fd, source, out);
    } else if (std::strcmp(source, "stdin") == 0) {
        return from_standard_input(prompt, out);
    }
    say_unknown_notation(source);
    return 0;
}

}  // namespace

int passphrase_source_valid(const char* source)
{
    if (starts_with(source, "pass:") || starts_with(source, "env:") || starts_with(source, "file:") ||
        std::strcmp(source, "stdin") == 0 || (starts_with(source, "fd:") && descriptor_number(source + 3) >= 0))
        return 1;
    say_unknown_notation(source);
    return 0;
}

int passphrase_from_source(const char* source, SourceRole role, const char* prompt, SecretText* out)
{
    // The one way a source gives no passphrase on purpose.
    if (starts_with(source, "pass:")) {
        *out = SecretText::copy_of(source + 5);
        return 1;
    }
    SecretText read;
    if (!from_named_source(source, prompt, &read))
        return 0;
    // A current passphrase is taken as it is, white space and all: it has
    // to open a key made before.
    const char* refusal = nullptr;
    if (read.length() == 0)
        refusal = MSG_SOURCE_EMPTY;
    else if (role == SourceRole::fresh && is_blank(read.view()))
        refusal = MSG_SOURCE_BLANK;
    if (refusal != nullptr) {
        std::fprintf(stderr, refusal, terminal_text(source).c_str(), role == SourceRole::current ? "-P" : "-N");
        return 0;
    }
    *out = std::move(read);
    return 1;
}
