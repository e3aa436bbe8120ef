// A GMP integer as text, for comparing numbers with what other tools print.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <string>

inline std::string number_text(const mpz_t value, int base)
{
    char* text = mpz_get_str(nullptr, base, value);
    std::string result(text);
    // Released through GMP's own functions, whichever are installed.
    void (*release)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(text, result.size() + 1);
    return result;
}

inline std::string decimal(const mpz_t value)
{
    return number_text(value, 10);
}
