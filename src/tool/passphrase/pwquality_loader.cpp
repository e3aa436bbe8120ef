// see pwquality_loader.h
#include "tool/passphrase/pwquality_loader.h"

#include <pwquality.h>

#include "support/lazy_library.h"

// Every libpwquality function the tool calls, one line each: its name and
// its parameter types as the header declares them.
#define PWQUALITY_FUNCTIONS(F)                                                     \
    F(pwquality_check, pwquality_settings_t*, const char*, const char*, const char*, void**) \
    F(pwquality_default_settings)                                                  \
    F(pwquality_free_settings, pwquality_settings_t*)                              \
    F(pwquality_read_config, pwquality_settings_t*, const char*, void**)           \
    F(pwquality_strerror, char*, size_t, int, void*)

namespace {

#define PWQUALITY_NAME(name, ...) #name,
constexpr std::array PWQUALITY_NAMES = {PWQUALITY_FUNCTIONS(PWQUALITY_NAME)};

#define PWQUALITY_SLOT(name, ...) SLOT_##name,
enum PwqualitySlot : size_t { PWQUALITY_FUNCTIONS(PWQUALITY_SLOT) };

// Opened by the first caller and kept for the rest of the run: the one
// place that remembers whether libpwquality is loaded.
const LazyLibrary<PWQUALITY_NAMES.size()>& pwquality()
{
    static const LazyLibrary<PWQUALITY_NAMES.size()> library = lazy_library_load(PWQUALITY_SONAME, PWQUALITY_NAMES);
    return library;
}

}  // namespace

#define PWQUALITY_FORWARD(name, ...) LAZY_FORWARD(pwquality, SLOT_##name, name __VA_OPT__(, ) __VA_ARGS__)
PWQUALITY_FUNCTIONS(PWQUALITY_FORWARD)

int pwquality_loader_open()
{
    return pwquality().opened;
}
