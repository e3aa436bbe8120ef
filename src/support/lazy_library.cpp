// see lazy_library.h
#include "support/lazy_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

int lazy_library_open(const char* soname, std::span<const char* const> names, std::span<void*> functions,
                      LazyLibraryError* error)
{
    std::fill(functions.begin(), functions.end(), nullptr);
    void* const handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // The loader's text names the library and why it is not there.
        const char* const why = ::dlerror();
        std::snprintf(error->text, sizeof error->text, "%s", why != nullptr ? why : soname);
        return 0;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        functions[i] = ::dlsym(handle, names[i]);
        if (functions[i] == nullptr) {
            std::snprintf(error->text, sizeof error->text, "%s: no function %s", soname, names[i]);
            std::fill(functions.begin(), functions.end(), nullptr);
            ::dlclose(handle);
            return 0;
        }
    }
    return 1;
}
