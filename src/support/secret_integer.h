// A GMP integer that holds a secret or was derived from one (a prime, a
// private exponent, a search's starting point): its limbs are wiped before
// GMP releases them, whatever allocation functions GMP was given, so no copy
// outlives it.
#pragma once

#include <gmp.h>

#include <cstddef>

#include "support/wipe.h"

class SecretInteger {
public:
    SecretInteger() { mpz_init(v); }
    ~SecretInteger()
    {
        wipe();
        mpz_clear(v);
    }
    SecretInteger(const SecretInteger&) = delete;
    SecretInteger& operator=(const SecretInteger&) = delete;

    // Overwrites every limb allocated (the value becomes garbage; set it
    // again before use).
    void wipe() { secure_wipe(v->_mp_d, static_cast<size_t>(v->_mp_alloc) * sizeof(mp_limb_t)); }

    mpz_t v;
};
