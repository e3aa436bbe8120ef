// see fault_inject.h. The wrapped names come from the linker's --wrap:
// a call to write() in any object of the program reaches __wrap_write, and
// __real_write is the C library's (or the sanitizer's) write.
#include "common/fault_inject.h"

#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_openat(int dir_fd, const char* path, int flags, ...);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_fsync(int fd);
int __real_fchmod(int fd, mode_t mode);
int __real_close(int fd);
int __real_renameat(int old_dir, const char* old_path, int new_dir, const char* new_path);
int __real_renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path, unsigned flags);
int __real_linkat(int old_dir, const char* old_path, int new_dir, const char* new_path, int flags);
int __real_flock(int fd, int operation);
int __real_unlinkat(int dir_fd, const char* path, int flags);
}

namespace {

// Test-only state: one program, one thread at a time under fault.
bool recording = false;
bool injecting = false;
bool without_unnamed = false;
Fault planned{};
std::vector<FaultCall> calls;

// Records the call; true when it is to fail (errno set). A planned
// signal is raised here, before the call is made.
bool should_fail(FaultCall call)
{
    if (!recording)
        return false;
    const int saved = errno;
    const size_t index = calls.size();
    calls.push_back(call);
    errno = saved;
    if (!injecting || index != planned.index)
        return false;
    if (planned.signo != 0)
        ::raise(planned.signo);
    if (planned.error == 0)
        return false;
    errno = planned.error;
    return true;
}

mode_t mode_argument(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

const char* fault_call_name(FaultCall call)
{
    switch (call) {
    case FaultCall::open:
        return "open";
    case FaultCall::openat:
        return "openat";
    case FaultCall::write:
        return "write";
    case FaultCall::fsync:
        return "fsync";
    case FaultCall::fchmod:
        return "fchmod";
    case FaultCall::close:
        return "close";
    case FaultCall::renameat:
        return "renameat";
    case FaultCall::renameat2:
        return "renameat2";
    case FaultCall::linkat:
        return "linkat";
    case FaultCall::flock:
        return "flock";
    case FaultCall::unlinkat:
        return "unlinkat";
    }
    return "?";
}

int fault_typical_error(FaultCall call)
{
    switch (call) {
    case FaultCall::open:
        return EMFILE;
    case FaultCall::openat:
        return ENOSPC;
    case FaultCall::write:
        return EDQUOT;
    case FaultCall::fsync:
        return EIO;
    case FaultCall::fchmod:
        return EPERM;
    case FaultCall::close:
        return EIO;
    case FaultCall::renameat:
        return EXDEV;
    case FaultCall::renameat2:
    case FaultCall::linkat:
        return ENOSPC;
    case FaultCall::flock:
        return ENOLCK;
    case FaultCall::unlinkat:
        return EIO;
    }
    return EIO;
}

void fault_record()
{
    calls.clear();
    injecting = false;
    recording = true;
}

std::vector<FaultCall> fault_recorded()
{
    return calls;
}

void fault_inject(const Fault& fault)
{
    fault_record();
    planned = fault;
    injecting = true;
}

void fault_stop()
{
    recording = false;
    injecting = false;
    without_unnamed = false;
}

void fault_no_unnamed_files()
{
    without_unnamed = true;
}

extern "C" {

int __wrap_open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return should_fail(FaultCall::open) ? -1 : __real_open(path, flags, mode);
}

int __wrap_openat(int dir_fd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    if (without_unnamed && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return should_fail(FaultCall::openat) ? -1 : __real_openat(dir_fd, path, flags, mode);
}

ssize_t __wrap_write(int fd, const void* data, size_t size)
{
    return should_fail(FaultCall::write) ? -1 : __real_write(fd, data, size);
}

int __wrap_fsync(int fd)
{
    return should_fail(FaultCall::fsync) ? -1 : __real_fsync(fd);
}

int __wrap_fchmod(int fd, mode_t mode)
{
    return should_fail(FaultCall::fchmod) ? -1 : __real_fchmod(fd, mode);
}

int __wrap_close(int fd)
{
    // A failed close still releases the descriptor, as the system's does.
    if (should_fail(FaultCall::close)) {
        const int saved = errno;
        __real_close(fd);
        errno = saved;
        return -1;
    }
    return __real_close(fd);
}

int __wrap_renameat(int old_dir, const char* old_path, int new_dir, const char* new_path)
{
    return should_fail(FaultCall::renameat) ? -1 : __real_renameat(old_dir, old_path, new_dir, new_path);
}

int __wrap_renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path, unsigned flags)
{
    return should_fail(FaultCall::renameat2) ? -1 : __real_renameat2(old_dir, old_path, new_dir, new_path, flags);
}

int __wrap_linkat(int old_dir, const char* old_path, int new_dir, const char* new_path, int flags)
{
    return should_fail(FaultCall::linkat) ? -1 : __real_linkat(old_dir, old_path, new_dir, new_path, flags);
}

int __wrap_flock(int fd, int operation)
{
    return should_fail(FaultCall::flock) ? -1 : __real_flock(fd, operation);
}

int __wrap_unlinkat(int dir_fd, const char* path, int flags)
{
    return should_fail(FaultCall::unlinkat) ? -1 : __real_unlinkat(dir_fd, path, flags);
}

}  // extern "C"
