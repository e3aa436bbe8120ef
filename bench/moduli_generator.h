// Seeded moduli for the audit's benchmarks, made fast enough to have a
// million: each modulus is a product of distinct primes of about 43 bits
// (24 of them for 1024 bits), taken in turn from a sieved range just above
// 2^((bits - 0.5) / k), so every modulus has exactly `bits` bits, none has
// a factor below 65537, and no two share a prime but the planted ones. The
// batch GCD and the per-key checks cost the same whatever the factors' sizes.
#pragma once

#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "audit/number.h"

namespace bench {

// Hands out the primes of [start, ...) in ascending order, sieving a
// segment at a time.
class PrimeStream {
public:
    PrimeStream(uint64_t start, uint64_t span) : next_(start | 1)
    {
        const auto limit = static_cast<uint64_t>(std::sqrt(static_cast<double>(start + span))) + 1;
        std::vector<bool> composite(limit + 1);
        for (uint64_t p = 3; p <= limit; p += 2) {
            if (composite[p])
                continue;
            base_.push_back(p);
            for (uint64_t m = p * p; m <= limit; m += 2 * p)
                composite[m] = true;
        }
    }

    uint64_t next()
    {
        while (index_ == found_.size())
            sieve();
        return found_[index_++];
    }

private:
    static constexpr uint64_t SEGMENT = uint64_t{1} << 22;  // odd numbers a segment

    void sieve()
    {
        std::vector<bool> composite(SEGMENT);
        for (const uint64_t p : base_) {
            // First odd multiple of p at or above next_.
            uint64_t m = (next_ + p - 1) / p * p;
            if ((m & 1) == 0)
                m += p;
            for (; m < next_ + 2 * SEGMENT; m += 2 * p)
                composite[(m - next_) / 2] = true;
        }
        found_.clear();
        index_ = 0;
        for (uint64_t i = 0; i < SEGMENT; ++i) {
            if (!composite[i])
                found_.push_back(next_ + 2 * i);
        }
        next_ += 2 * SEGMENT;
    }

    std::vector<uint64_t> base_;
    std::vector<uint64_t> found_;
    size_t index_ = 0;
    uint64_t next_;
};

struct Moduli {
    std::vector<AuditNumber> moduli;
    // planted[k] = {i, j}: moduli i and j share a planted prime.
    std::vector<std::pair<size_t, size_t>> planted;
};

// xorshift64*: the same stream from the same seed on every machine.
inline uint64_t next_random(uint64_t* state)
{
    *state ^= *state >> 12;
    *state ^= *state << 25;
    *state ^= *state >> 27;
    return *state * 0x2545F4914F6CDD1DULL;
}

// count moduli of bits bits (a multiple of 128), with `planted` pairs of
// them sharing a prime; the same seed gives the same moduli.
inline Moduli make_moduli(size_t count, uint32_t bits, size_t planted, uint64_t seed)
{
    const uint32_t factors = bits * 3 / 128;
    const double start = std::exp2((bits - 0.5) / factors);
    // Each seed its own primes, about 2^31 apart.
    PrimeStream primes(static_cast<uint64_t>(start) + (seed << 31), uint64_t{1} << 36);
    Moduli out;
    out.moduli.resize(count);
    std::vector<uint64_t> first(count);
    for (size_t i = 0; i < count; ++i) {
        mpz_ptr n = out.moduli[i].v;
        mpz_set_ui(n, 1);
        for (uint32_t k = 0; k < factors; ++k) {
            const uint64_t p = primes.next();
            if (k == 0)
                first[i] = p;
            mpz_mul_ui(n, n, p);
        }
    }
    // Modulus i + 1 takes i's first prime in place of its own.
    uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (size_t k = 0; k < planted && count >= 2; ++k) {
        const size_t i = (next_random(&state) % (count / 2)) * 2, j = i + 1;
        if (std::any_of(out.planted.begin(), out.planted.end(), [&](const auto& p) { return p.first == i; }))
            continue;
        mpz_divexact_ui(out.moduli[j].v, out.moduli[j].v, first[j]);
        mpz_mul_ui(out.moduli[j].v, out.moduli[j].v, first[i]);
        out.planted.emplace_back(i, j);
    }
    return out;
}

}  // namespace bench
