// A composite that the Fermat test takes for a prime, for the tests that
// check a key's primes are really prime.
#pragma once

#include <gmp.h>

// value = a Carmichael number of about 214 bits, (6k + 1)(12k + 1)(18k + 1)
// with all three factors prime (Chernick's form): it passes the Fermat test
// to every base prime to it, as a prime would, and is large enough to stand
// beside a 300-bit prime without making the key unbalanced.
inline void carmichael(mpz_t value)
{
    mpz_t k, a, b, c;
    mpz_inits(k, a, b, c, nullptr);
    for (mpz_setbit(k, 68);; mpz_add_ui(k, k, 1)) {
        mpz_mul_ui(a, k, 6);
        mpz_add_ui(a, a, 1);
        mpz_mul_ui(b, k, 12);
        mpz_add_ui(b, b, 1);
        mpz_mul_ui(c, k, 18);
        mpz_add_ui(c, c, 1);
        if (mpz_probab_prime_p(a, 25) && mpz_probab_prime_p(b, 25) && mpz_probab_prime_p(c, 25))
            break;
    }
    mpz_mul(value, a, b);
    mpz_mul(value, value, c);
    mpz_clears(k, a, b, c, nullptr);
}
