// The extra filter behind the small-prime sieve: for candidates the sieve
// lets through, a further prime factor r (8209 <= r <= bound) often shows
// without the big exponentiation that 2^n mod n is not 2: when r divides n,
// 2^n mod n = 2 would need 2^(n mod (r - 1)) mod r = 2. Only such sure
// failures are skipped, so the search finds the same primes and prints the
// same trace as without the filter.
#pragma once

#include <gmp.h>

#include <cstdint>

// The odd primes from 8209 up to a bound, built once per bound and kept
// for the rest of the run.
struct ExtraPrimes {
    const uint32_t* primes;
    uint32_t count;
};

// The table for the largest of EXTRA_PRIME_BOUNDS not above bound (the
// smallest one when bound is below them all).
const ExtraPrimes& extra_primes_up_to(uint32_t bound);

// For one search from s: a window of candidates s + base + 2j, j < WINDOW,
// each with its smallest extra prime factor (0 for none), moved forward as
// the distance grows. Residues and window reveal the secret starting point:
// both are wiped on release.
class ExtraFilter {
public:
    static constexpr uint32_t WINDOW = 4096;  // 2 * WINDOW < 8209: one step per prime

    // primes == nullptr gives a filter that decides nothing.
    ExtraFilter(const mpz_t start, const ExtraPrimes* primes);
    ~ExtraFilter();
    ExtraFilter(const ExtraFilter&) = delete;
    ExtraFilter& operator=(const ExtraFilter&) = delete;

    // True when the candidate n = s + d (d even, not below the previous
    // call's) surely fails the base-2 Fermat test; false when unknown.
    bool fails_fermat(const mpz_t n, uint32_t d);

private:
    void mark_window();
    void advance_window();

    const ExtraPrimes* primes_;
    uint32_t* residues_ = nullptr;  // (s + base) mod prime
    uint32_t* window_ = nullptr;
    uint32_t base_ = 0;
};
