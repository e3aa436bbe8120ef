// Test fixture, preloaded into the program under test (a shared object of
// its own, built without sanitizers so that any process may load it): makes
// chosen calls that put a file at a name, or that take a lock, fail, as a
// full disk, a quota, a link count or a file system without locks would.
//
// CALL_FAULTS holds rules separated by ';', each "CALL:NAME:ERRNO": CALL is
// linkat, renameat, renameat2 or flock; NAME is the last component of the
// new name a linkat or rename makes ("*" at its end matches any rest; flock
// has no name and takes "*"); ERRNO is the number the call then fails with,
// doing nothing. A call no rule names is passed on.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string_view last_component(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool name_matches(std::string_view pattern, std::string_view name)
{
    if (pattern.ends_with('*'))
        return name.starts_with(pattern.substr(0, pattern.size() - 1));
    return name == pattern;
}

// The error a rule gives this call at this name, or 0 when none applies.
int fault_for(std::string_view call, const char* new_name)
{
    const char* rules = std::getenv("CALL_FAULTS");
    if (rules == nullptr)
        return 0;
    std::string_view rest(rules);
    while (!rest.empty()) {
        const size_t end = std::min(rest.find(';'), rest.size());
        const std::string_view rule = rest.substr(0, end);
        rest = rest.substr(std::min(end + 1, rest.size()));
        const size_t first = rule.find(':');
        const size_t second = rule.rfind(':');
        if (first == std::string_view::npos || second == first || rule.substr(0, first) != call)
            continue;
        const std::string_view pattern = rule.substr(first + 1, second - first - 1);
        if (new_name == nullptr ? pattern == "*" : name_matches(pattern, last_component(new_name)))
            return std::atoi(std::string(rule.substr(second + 1)).c_str());
    }
    return 0;
}

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int linkat(int old_dir, const char* old_path, int new_dir, const char* new_path, int flags)
{
    static const auto call = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (const int error = fault_for("linkat", new_path)) {
        errno = error;
        return -1;
    }
    return call(old_dir, old_path, new_dir, new_path, flags);
}

extern "C" int renameat(int old_dir, const char* old_path, int new_dir, const char* new_path)
{
    static const auto call = real<int (*)(int, const char*, int, const char*)>("renameat");
    if (const int error = fault_for("renameat", new_path)) {
        errno = error;
        return -1;
    }
    return call(old_dir, old_path, new_dir, new_path);
}

extern "C" int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path, unsigned flags)
{
    static const auto call = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (const int error = fault_for("renameat2", new_path)) {
        errno = error;
        return -1;
    }
    return call(old_dir, old_path, new_dir, new_path, flags);
}

extern "C" int flock(int fd, int operation)
{
    static const auto call = real<int (*)(int, int)>("flock");
    if (const int error = fault_for("flock", nullptr)) {
        errno = error;
        return -1;
    }
    return call(fd, operation);
}
