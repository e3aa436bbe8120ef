// The base-2 Fermat test 2^n mod n = 2 of the prime search, for large odd n,
// in Montgomery form with GMP's low-level calls. The base being 2, a set
// exponent bit costs a doubling instead of a multiplication, and no table
// of powers is built. Measured against mpz_powm, candidate by candidate
// (bench/fermat_bench.cpp): about 3 % faster at 1024 bits, 5 to 13 % from
// 1536 to 4608, no faster at 768, slower at 512, and slower from 5120 bits
// on, where GMP reduces by multiplications instead of limb by limb (about
// 10 % at 5120, 45 % at 8192, 60 % at 16384). Gives the same answer as
// mpz_powm on every odd n >= 3.
#pragma once

#include <gmp.h>

#include <atomic>
#include <cstdint>

// Candidates from MIN to MAX limbs take the Montgomery routine; others
// stay with mpz_powm, which is as fast or faster there.
inline constexpr size_t FERMAT_MONTGOMERY_MIN_LIMBS = 16;
inline constexpr size_t FERMAT_MONTGOMERY_MAX_LIMBS = 75;

inline bool fermat_montgomery_pays(size_t limbs)
{
    return limbs >= FERMAT_MONTGOMERY_MIN_LIMBS && limbs <= FERMAT_MONTGOMERY_MAX_LIMBS;
}

// 2^n mod n == 2 with mpz_powm, for candidates outside the Montgomery sizes;
// scratch holds a value derived from n afterwards (the caller wipes it).
bool fermat_passes_powm(const mpz_t n, mpz_t scratch);

// Working space for the tests of one search, reused from candidate to
// candidate. It holds values derived from the (secret) candidates, so it is
// wiped on release.
class Base2Fermat {
public:
    Base2Fermat() = default;
    ~Base2Fermat();
    Base2Fermat(const Base2Fermat&) = delete;
    Base2Fermat& operator=(const Base2Fermat&) = delete;

    // True when 2^n mod n = 2, for odd n >= 3 of any size; false otherwise.
    bool passes(const mpz_t n);

    // The same test, given up soon after *stop becomes true: 1 passes,
    // 0 fails, -1 given up (no answer).
    int test(const mpz_t n, const std::atomic<bool>* stop);

private:
    void reserve(size_t limbs);
    void reduce(mp_limb_t* x, mp_limb_t* t);

    mp_limb_t* space_ = nullptr;  // x: k limbs, t: 2k limbs, a 2-limb quotient
    size_t capacity_ = 0;         // limbs of space_
    const mp_limb_t* n_ = nullptr;
    size_t k_ = 0;
    mp_limb_t n_inverse_ = 0;  // -1/n mod 2^GMP_NUMB_BITS
};
