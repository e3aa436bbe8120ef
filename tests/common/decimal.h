// A GMP integer as decimal text, for comparing numbers with what other
// tools print.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <string>

inline std::string decimal(const mpz_t value)
{
    char* text = mpz_get_str(nullptr, 10, value);
    std::string result(text);
    // Released through GMP's own functions, whichever are installed.
    void (*release)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(text, result.size() + 1);
    return result;
}
