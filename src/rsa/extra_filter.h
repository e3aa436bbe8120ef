// The extra filter behind the small-prime sieve: for candidates the sieve
// lets through, a further prime factor r (8209 <= r <= bound) often shows
// without the big exponentiation that 2^n mod n is not 2: when r divides n,
// 2^n mod n = 2 would need 2^(n mod (r - 1)) mod r = 2. Only such sure
// failures are skipped, so the search finds the same primes and prints the
// same trace as without the filter.
#pragma once

#include <gmp.h>

#include <cstdint>

inline constexpr uint32_t FIRST_EXTRA_PRIME = 8209;  // the next prime after 8191

// Bounds up to this one keep their primes for the rest of the run once made
// (about 4 MiB at this bound); above it, the primes are made again, range
// by range, on every pass, so that memory stays small whatever the bound.
inline constexpr uint32_t EXTRA_HELD_MAX = 1u << 24;

// A held bound's primes (from 8209 on) come in this many ranges of numbers,
// each made by the first thread that needs it.
inline constexpr uint32_t HELD_CHUNKS = 16;

struct ExtraPrimes {
    const uint32_t* primes;
    uint32_t count;
};

// The odd primes of range chunk (< HELD_CHUNKS) of the held table for the
// largest of EXTRA_PRIME_BOUNDS not above bound (the smallest one when bound
// is below them all; at most EXTRA_HELD_MAX), ascending. Made on first use,
// from any thread; kept for the rest of the run.
const ExtraPrimes& extra_held_chunk(uint32_t bound, uint32_t chunk);

// The odd primes p with low <= p < high (high <= 2^32), generated without a
// table: at most room of them are written to out; returns how many there
// are in all.
uint32_t extra_primes_between(uint64_t low, uint64_t high, uint32_t* out, uint32_t room);

// For one search from s: a window of candidates s + base + 2j, j < window,
// each marked with its smallest extra prime factor (0 for none). A pass
// marks the window from base on, chunk by chunk; chunks of one pass may be
// marked at the same time from several threads. The marks reveal the
// secret starting point: they are wiped on release.
class ExtraFilter {
public:
    // bound: the largest extra prime (rounded down to one of
    // EXTRA_PRIME_BOUNDS); 0 gives a filter that decides nothing. window: the
    // candidates one pass covers, a power of two.
    ExtraFilter(const mpz_t start, uint32_t bound, uint32_t window);
    ~ExtraFilter();
    ExtraFilter(const ExtraFilter&) = delete;
    ExtraFilter& operator=(const ExtraFilter&) = delete;

    bool active() const { return bound_ != 0; }

    // True when the current pass's window holds s + d.
    bool covers(uint32_t d) const { return passed_ && d >= base_ && d - base_ < 2 * window_size_; }

    // Clears the marks for a pass over the window that holds s + d.
    void begin_pass(uint32_t d);

    uint32_t chunk_count() const { return chunks_; }

    // Marks the candidates of the window that primes of this chunk divide.
    void mark_chunk(uint32_t chunk);

    // Once every chunk of a pass covering d is marked: true when the
    // candidate n = s + d surely fails the base-2 Fermat test; false when
    // unknown.
    bool decides_failure(const mpz_t n, uint32_t d) const;

    // The same for a caller on one thread: runs the passes itself as d
    // moves on (d even, not below the previous call's).
    bool fails_fermat(const mpz_t n, uint32_t d);

private:
    void mark_primes(const uint32_t* primes, uint32_t count);

    const mpz_srcptr start_;
    uint32_t bound_ = 0;
    bool held_ = false;  // false: primes made on every pass
    uint32_t chunks_ = 0;
    uint32_t window_size_;
    uint32_t* window_ = nullptr;
    uint32_t base_ = 0;
    bool passed_ = false;
};
