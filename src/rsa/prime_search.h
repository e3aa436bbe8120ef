// Inner parts of the prime search, open to the key generation, the tests
// and the benchmark driver: the small-prime table, the search from a given
// starting point, the options of the search and the extra filter's bounds.
#pragma once

#include <gmp.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "random/randoms.h"
#include "rsa/rsa.h"

inline constexpr uint32_t SMALL_PRIME_COUNT = 1027;     // odd primes 3 .. 8191
inline constexpr uint32_t RESIDUE_TABLE_ENTRIES = 1050;  // room allocated per attempt
inline constexpr int32_t PRIME_DISTANCE_LIMIT = 0x70000000;

// Every odd prime from 3 to 8191 in ascending order, then a terminating 0.
constexpr std::array<uint32_t, SMALL_PRIME_COUNT + 1> make_small_primes()
{
    std::array<bool, 8192> composite{};
    std::array<uint32_t, SMALL_PRIME_COUNT + 1> table{};
    size_t count = 0;
    for (uint32_t n = 3; n < 8192; n += 2) {
        if (composite[n])
            continue;
        if (count < SMALL_PRIME_COUNT)
            table[count] = n;
        ++count;
        for (uint32_t m = n * n; m < 8192; m += 2 * n)
            composite[m] = true;
    }
    return table;
}

inline constexpr std::array<uint32_t, SMALL_PRIME_COUNT + 1> small_primes = make_small_primes();

struct PrimeSearchOptions {
    // The search gives up and starts afresh once the distance exceeds this.
    int32_t distance_limit = PRIME_DISTANCE_LIMIT;
    // Behind the small-prime sieve, skip the base-2 Fermat test of a
    // candidate when a further prime factor from 8209 up already shows that
    // it fails. Never changes a result or the trace; only saves time.
    bool extra_filter = true;
    // Largest extra prime: 0 lets the search choose by size; otherwise the
    // largest table bound not above it is used (at least the smallest one).
    uint32_t extra_bound = 0;
    // Candidates one pass of the extra filter covers: 0 lets the search
    // choose by size; otherwise a power of two.
    uint32_t extra_window = 0;
    // Between FERMAT_MONTGOMERY_MIN_LIMBS and FERMAT_MONTGOMERY_MAX_LIMBS
    // limbs, run the base-2 Fermat test with the routine of rsa/fermat.h
    // instead of mpz_powm: same answers, less time.
    bool base2_fermat = true;
    // When set, counts the Fermat tests the extra filter decided.
    uint64_t* fermat_skipped = nullptr;
    // Threads that run the tests: 1 is the search on the calling thread
    // alone; more start that many workers, which test candidates ahead of
    // the one being decided (same results and trace). 0 lets the search
    // choose from the processors it may run on and the size.
    uint32_t threads = 0;
};

// Bounds of the extra prime tables, ascending. Tables up to EXTRA_HELD_MAX
// are built once and kept; larger ones are made again on every pass.
inline constexpr std::array<uint32_t, 18> EXTRA_PRIME_BOUNDS = {
    1u << 14, 1u << 16, 1u << 17, 1u << 18, 1u << 19, 1u << 20, 1u << 21, 1u << 22, 1u << 23,
    1u << 24, 1u << 25, 1u << 26, 1u << 27, 1u << 28, 1u << 29, 1u << 30, 1u << 31, 0xffffffffu};

// The extra prime bound the search chooses for primes of this size; 0 when
// the filter would not pay for itself.
uint32_t rsa_extra_bound_for(uint32_t bits);

// The candidates one pass of the extra filter covers for primes of this
// size: far more than a search usually needs, so a second pass is rare.
uint32_t rsa_extra_window_for(uint32_t bits);

// The bound and window a search with these options uses for primes of this
// size (bound 0: no extra filter).
uint32_t rsa_extra_bound_of(const PrimeSearchOptions& options, uint32_t bits);
uint32_t rsa_extra_window_of(const PrimeSearchOptions& options, uint32_t bits);

// The threads a search for primes of this size runs on: options.threads
// when set; otherwise the processors this thread may run on
// (sched_getaffinity), at most SEARCH_MAX_THREADS, or 1 where threads would
// not pay.
inline constexpr uint32_t SEARCH_MAX_THREADS = 8;
inline constexpr uint32_t SEARCH_THREADS_MIN_BITS = 768;
uint32_t rsa_search_threads(const PrimeSearchOptions& options, uint32_t bits);

// Prints marks of the search's trace on standard output at once: "." for
// each candidate past the small-prime sieve, "+" for each that passed the
// Fermat test. The one-thread search and the worker pool print the same
// bytes (the pool a few marks at a time, never under its lock).
void rsa_print_search_mark(const char* mark);

// Searches s + d for d = 0, 2, 4, ... from the odd starting point s, printing
// the progress trace. 1: ret is the first candidate that passes the tests,
// *distance its d, and the distance line has been printed. 0: the distance
// exceeded the limit first (nothing more printed; ret undefined).
int rsa_search_prime(mpz_t ret, const mpz_t start, uint32_t bits, const PrimeSearchOptions& options,
                     int32_t* distance);

// rsa_random_prime with explicit search options.
void rsa_random_prime_with(mpz_t ret, RandomState* state, uint32_t bits, const PrimeSearchOptions& options);

// rsa_random_prime_with on the given worker pool (null: on this thread).
// next_bits, when not 0, is the size of the prime the caller draws next from
// the same pool: when its starting point can be foreseen without touching
// the pool, the workers search from it in the background. The pool state
// ends as without the foresight.
class SearchPool;
void rsa_random_prime_on(mpz_t ret, RandomState* state, uint32_t bits, const PrimeSearchOptions& options,
                         SearchPool* pool, uint32_t next_bits);

// rsa_generate_key with explicit search options.
void rsa_generate_key_with(RSAPrivateKey* private_key, RSAPublicKey* public_key, RandomState* state,
                           uint32_t bits, const PrimeSearchOptions& options);
