// see startup.h
#include "tool/startup.h"

#include <fcntl.h>
#include <gmp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "keyfile/libcrypto_loader.h"
#include "support/log.h"
#include "support/wiping_alloc.h"
#include "tool/terminal/ask.h"
#include "tool/constants.h"
#include "tool/messages.h"

// What this file tells its user.
// The library's own reason follows, e.g. "libcrypto.so.3: cannot open shared object file: ...".
constexpr char MSG_NO_LIBCRYPTO[] = "This command needs libcrypto, which could not be loaded: %s.\n";

namespace {

// open() hands out the lowest free descriptor, so going up from 0 puts
// /dev/null exactly on each closed one.
void occupy_closed_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd != fd)
            fatal_exit("Could not open /dev/null: %s", std::strerror(errno));
    }
}

void forbid_core_files()
{
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace

void morvik_protect_process()
{
    occupy_closed_standard_descriptors();
    forbid_core_files();
    mp_set_memory_functions(wiping_allocate, wiping_reallocate, wiping_release);
    std::setvbuf(stdin, nullptr, _IONBF, 0);
}

void morvik_make_user_directory(const passwd& user)
{
    const std::string path = home_path(user, MORVIK_USER_DIR);
    struct stat info;
    if (::stat(path.c_str(), &info) < 0 && ::mkdir(path.c_str(), 0755) < 0)
        log_error(MSG_NO_USER_DIRECTORY, terminal_text(path).c_str());
}

int require_libcrypto()
{
    StdkeyError error;
    if (libcrypto_loader_open(&error))
        return 1;
    std::fprintf(stderr, MSG_NO_LIBCRYPTO, error.text);
    return 0;
}
