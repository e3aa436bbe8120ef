// Wiping of secrets in a way the compiler may not optimise away.
#pragma once

#include <cstddef>
#include <cstring>

// Overwrites size bytes at p with zeros; never removed as a dead store.
void secure_wipe(void* p, size_t size);

// Overwrites a NUL-terminated secret over its length (a null pointer is ignored).
void secure_wipe_string(char* text);

// Overwrites the object it guards when it goes out of scope, on every path.
template <typename T>
class WipeGuard {
public:
    explicit WipeGuard(T& object) : object_(object) {}
    ~WipeGuard() { secure_wipe(&object_, sizeof object_); }
    WipeGuard(const WipeGuard&) = delete;
    WipeGuard& operator=(const WipeGuard&) = delete;

private:
    T& object_;
};
