// Test fixture, preloaded into the program under test (a shared object of
// its own, built without sanitizers so that any process may load it):
// - when LIBRARY_WATCH_LOG names a file, the path of every object still
//   mapped when the process exits is appended to it, one a line, so a test
//   can see which libraries a run loaded;
// - dlopen of a library whose name is listed in LIBRARY_WATCH_REFUSE
//   (separated by ':') fails as if it were not installed.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* base_name(const char* name)
{
    const char* slash = std::strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
}

bool refused(const char* name)
{
    const char* list = std::getenv("LIBRARY_WATCH_REFUSE");
    if (list == nullptr || name == nullptr)
        return false;
    const std::string wanted = std::string(":") + list + ":";
    return wanted.find(std::string(":") + base_name(name) + ":") != std::string::npos;
}

int log_object(dl_phdr_info* info, size_t, void* file)
{
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
        std::fprintf(static_cast<FILE*>(file), "%s\n", info->dlpi_name);
    return 0;
}

__attribute__((destructor)) void log_mapped_objects()
{
    const char* path = std::getenv("LIBRARY_WATCH_LOG");
    if (path == nullptr)
        return;
    FILE* file = std::fopen(path, "a");
    if (file == nullptr)
        return;
    dl_iterate_phdr(log_object, file);
    std::fclose(file);
}

}  // namespace

extern "C" void* dlopen(const char* name, int flags)
{
    using Dlopen = void* (*)(const char*, int);
    static const auto real = reinterpret_cast<Dlopen>(dlsym(RTLD_NEXT, "dlopen"));
    if (refused(name)) {
        // A real failure, so that dlerror() tells it the way the loader does.
        const std::string missing = std::string("/nonexistent/") + base_name(name);
        return real(missing.c_str(), flags);
    }
    return real(name, flags);
}
