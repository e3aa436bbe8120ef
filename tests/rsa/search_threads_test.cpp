// The search on worker threads must find, print and leave behind exactly
// what the search on one thread does, whatever the number of threads, and
// whatever happens to the work it did ahead (taken over or thrown away).
#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <vector>

#include "rsa/extra_filter.h"
#include "rsa/prime_search.h"
#include "rsa/rsa.h"
#include "rsa/search_pool.h"
#include "rsa_test_util.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

PrimeSearchOptions on_threads(uint32_t threads, PrimeSearchOptions options = {})
{
    options.threads = threads;
    return options;
}

struct SearchRun {
    int ok = 0;
    int32_t distance = -1;
    std::string trace, prime;

    bool operator==(const SearchRun&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SearchRun& run)
{
    return out << "ok " << run.ok << " distance " << run.distance << " prime " << run.prime << " trace "
               << run.trace;
}

SearchRun search_from(const mpz_t start, uint32_t bits, const PrimeSearchOptions& options)
{
    SearchRun run;
    Mpz prime;
    CaptureStdout();
    run.ok = rsa_search_prime(prime.v, start, bits, options, &run.distance);
    run.trace = GetCapturedStdout();
    if (run.ok)
        run.prime = prime.str();
    return run;
}

SearchRun search_on(SearchPool& pool, const mpz_t start, uint32_t bits, const PrimeSearchOptions& options,
                    const mpz_t next_start)
{
    SearchRun run;
    Mpz prime;
    CaptureStdout();
    run.ok = pool.search(prime.v, start, bits, options, &run.distance, next_start, bits);
    run.trace = GetCapturedStdout();
    if (run.ok)
        run.prime = prime.str();
    return run;
}

void expect_same_key(const KeyRun& one, const KeyRun& several)
{
    EXPECT_EQ(several.output, one.output);
    EXPECT_EQ(several.errors, one.errors);
    EXPECT_EQ(several.values, one.values);
    EXPECT_TRUE(several.pool_after == one.pool_after) << "the pool ends in another state";
}

}  // namespace

// Fixed pools at several sizes (the key's q searched ahead while p is
// searched for): one thread against 2, 3 and 4.
TEST(SearchThreads, KeysFromFixedPoolsAreTheSameOnAnyNumberOfThreads)
{
    for (uint32_t bits : {512u, 768u, 1024u, 1536u, 2048u, 3072u}) {
        for (uint32_t seed : {31u, 32u}) {
            if (bits == 3072 && seed != 31)
                continue;  // the largest size once, to keep the test quick
            const KeyRun one = generate(bits, seed, on_threads(1));
            for (uint32_t threads : {2u, 3u, 4u}) {
                SCOPED_TRACE(testing::Message() << bits << " bits, seed " << seed << ", " << threads << " threads");
                expect_same_key(one, generate(bits, seed, on_threads(threads)));
            }
        }
    }
}

// Every start below 2^13, where nothing is sieved: primes lie close together,
// so several candidates pass the Fermat test at once, and base-2
// pseudoprimes (341, 561, ..., 7957) pass it and then fail the probabilistic
// test, so the search must go on past them. One pool serves them all; each
// search is told the next start in advance (every fifth time a wrong one,
// which must be thrown away).
TEST(SearchThreads, EveryStartWithoutSieveMatches)
{
    for (uint32_t threads : {2u, 3u}) {
        SearchPool pool(threads);
        ASSERT_EQ(pool.workers(), threads);
        for (uint32_t bits = 2; bits <= 13; ++bits) {
            const unsigned long first = (1ul << (bits - 1)) | 1, end = 1ul << bits;
            for (unsigned long s = first; s < end; s += 2) {
                Mpz start(s), next(s + 2 < end ? s + 2 : first), wrong(first);
                const bool mislead = (s / 2) % 5 == 0;
                const SearchRun one = search_from(start.v, bits, on_threads(1));
                const SearchRun several =
                    search_on(pool, start.v, bits, PrimeSearchOptions{}, mislead ? wrong.v : next.v);
                ASSERT_EQ(several, one) << threads << " threads, start " << s;
            }
        }
    }
}

// Random starts with the sieve and forced extra bounds (at the small sizes a
// candidate may itself be an extra prime), with the size's own window and
// with tiny windows that make the filter run many passes; a bound above the
// held tables makes every pass generate its primes range by range on the
// workers, as the largest keys do.
TEST(SearchThreads, RandomStartsMatchWithSieveAndFilter)
{
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, 11);
    struct Case {
        uint32_t bits, bound, window;
        int starts;
    };
    for (Case c : {Case{16, 1u << 14, 0, 150}, Case{20, 1u << 16, 0, 150}, Case{24, 1u << 18, 0, 100},
                   Case{40, 1u << 16, 8, 60}, Case{64, 1u << 14, 0, 60}, Case{128, 1u << 18, 2, 30},
                   Case{300, 0, 0, 10}, Case{512, 1u << 16, 16, 6}, Case{1024, 0, 0, 3},
                   Case{768, EXTRA_HELD_MAX << 1, 0, 2}}) {
        PrimeSearchOptions options;
        options.extra_bound = c.bound;
        options.extra_window = c.window;
        for (int i = 0; i < c.starts; ++i) {
            Mpz start;
            mpz_urandomb(start.v, random, c.bits);
            mpz_setbit(start.v, c.bits - 1);
            mpz_setbit(start.v, 0);
            const SearchRun one = search_from(start.v, c.bits, on_threads(1, options));
            for (uint32_t threads : {2u, 4u}) {
                ASSERT_EQ(search_from(start.v, c.bits, on_threads(threads, options)), one)
                    << c.bits << " bits, " << threads << " threads";
            }
        }
    }
    gmp_randclear(random);
}

// Base-2 pseudoprimes whose factors all lie beyond the small primes: they
// pass the sieve and the Fermat test; the search must not stop there.
TEST(SearchThreads, PseudoprimeThatPassesTheFermatTestDoesNotEndTheSearch)
{
    for (const char* pseudoprime : {"472814413", "540621181", "1050506101"}) {
        Mpz start(pseudoprime);
        const uint32_t bits = static_cast<uint32_t>(mpz_sizeinbase(start.v, 2));
        const SearchRun one = search_from(start.v, bits, on_threads(1));
        ASSERT_EQ(one.trace.substr(0, 2), ".+") << pseudoprime;
        for (uint32_t threads : {2u, 3u})
            EXPECT_EQ(search_from(start.v, bits, on_threads(threads)), one) << pseudoprime;
    }
}

// Giving up at the distance limit prints the same dots and pluses and no
// distance line.
TEST(SearchThreads, GivingUpAtTheDistanceLimitMatches)
{
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, 12);
    int gave_up = 0;
    for (int32_t limit : {0, 6, 40}) {
        PrimeSearchOptions options;
        options.distance_limit = limit;
        for (int i = 0; i < 60; ++i) {
            Mpz start;
            mpz_urandomb(start.v, random, 40);
            mpz_setbit(start.v, 39);
            mpz_setbit(start.v, 0);
            const SearchRun one = search_from(start.v, 40, on_threads(1, options));
            gave_up += one.ok == 0;
            ASSERT_EQ(search_from(start.v, 40, on_threads(3, options)), one) << "limit " << limit;
        }
    }
    EXPECT_GT(gave_up, 50);
    gmp_randclear(random);
}

// The retries of key generation: p's search giving up and starting again
// (the search from q's foreseen start is thrown away), and pools contrived so
// that q's start equals p's (the same prime twice) or lies just above it
// (primes too close together). Each run must say so, and match.
TEST(SearchThreads, KeyGenerationRetriesMatch)
{
    struct Case {
        const char* name;
        const char* message;  // on standard output, or error for a search retry
        int32_t limit;
        int q_start;  // -1: as drawn; 0: equal to p's; 1: p's with a low byte changed
    };
    // The limits keep the draws within the pool's fixed bytes (a refill
    // would bring in the clock).
    const Case cases[] = {
        {"searches give up", "rsa_random_prime: failed to find a prime, retrying.\n", 60, -1},
        {"same prime", "Generated the same prime twice!\n", PRIME_DISTANCE_LIMIT, 0},
        {"too close", "The primes are too close together.\n", PRIME_DISTANCE_LIMIT, 1},
    };
    for (const Case& c : cases) {
        for (uint32_t bits : {512u, 1024u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << bits << " bits");
            RandomState pool;
            set_fixed_pool(&pool, bits + 1);
            const uint32_t bytes = bits / 16;  // of each prime's start
            if (c.q_start >= 0) {
                std::memcpy(pool.pool_bytes + 64 + bytes, pool.pool_bytes + 64, bytes);
                pool.pool_bytes[64 + 2 * bytes - 5] ^= static_cast<uint8_t>(c.q_start);
            }
            PrimeSearchOptions options;
            options.distance_limit = c.limit == PRIME_DISTANCE_LIMIT ? c.limit : c.limit * static_cast<int32_t>(bits / 512);
            const KeyRun one = generate_from(bits, pool, on_threads(1, options));
            EXPECT_NE((one.output + one.errors).find(c.message), std::string::npos) << one.output << one.errors;
            for (uint32_t threads : {2u, 3u})
                expect_same_key(one, generate_from(bits, pool, on_threads(threads, options)));
        }
    }
}

// A thread count asked for is used as given (the tests' way to force
// threads); otherwise the processors this thread may run on decide, so that
// a process bound to one processor searches on one thread.
TEST(SearchThreads, ThreadCountFollowsTheProcessorsAllowed)
{
    EXPECT_EQ(rsa_search_threads(on_threads(1), 4096), 1u);
    EXPECT_EQ(rsa_search_threads(on_threads(3), 4096), 3u);
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    const auto allowed = static_cast<uint32_t>(CPU_COUNT(&all));
    EXPECT_EQ(rsa_search_threads(PrimeSearchOptions{}, 4096), std::min(allowed, SEARCH_MAX_THREADS));
    int cpu = 0;
    while (!CPU_ISSET(cpu, &all))
        ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const uint32_t bound = rsa_search_threads(PrimeSearchOptions{}, 4096);
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(bound, 1u);
}
