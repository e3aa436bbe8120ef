// The small-prime sieve of the prime search: the starting point's residues
// modulo the odd primes up to 8191, brought along as the distance grows.
#pragma once

#include <gmp.h>

#include <cstdint>

#include "rsa/prime_search.h"
#include "support/wipe.h"
#include "support/xmalloc.h"

// Residues of the starting point modulo the small primes, for one attempt.
// They reveal the secret starting point, so they are wiped with the table.
class ResidueTable {
public:
    ResidueTable() : entries_(static_cast<uint32_t*>(xmalloc(RESIDUE_TABLE_ENTRIES * sizeof(uint32_t)))) {}
    ~ResidueTable()
    {
        secure_wipe(entries_, RESIDUE_TABLE_ENTRIES * sizeof(uint32_t));
        xfree(entries_);
    }
    ResidueTable(const ResidueTable&) = delete;
    ResidueTable& operator=(const ResidueTable&) = delete;

    void fill(const mpz_t start)
    {
        for (uint32_t i = 0; i < SMALL_PRIME_COUNT; ++i)
            entries_[i] = static_cast<uint32_t>(mpz_tdiv_ui(start, small_primes[i]));
    }

    // Brings the entries up to distance d until one prime divides s + d;
    // true when one does. Unsigned arithmetic: an entry may wrap below zero
    // while entry + d stays (s + d) mod p. Calls come with d not below the
    // previous call's.
    bool divides(uint32_t d)
    {
        for (uint32_t i = 0; small_primes[i] != 0; ++i) {
            const uint32_t p = small_primes[i];
            while (entries_[i] + d >= p)
                entries_[i] -= p;
            if (entries_[i] + d == 0)
                return true;
        }
        return false;
    }

private:
    uint32_t* entries_;
};
