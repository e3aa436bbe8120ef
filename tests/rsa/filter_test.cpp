// The extra filter behind the small-prime sieve must never change a result
// or a byte of the trace: it may only skip Fermat tests that would fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rsa/extra_filter.h"
#include "rsa/prime_search.h"
#include "rsa/rsa.h"
#include "rsa_test_util.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

PrimeSearchOptions plain_search()
{
    PrimeSearchOptions options;
    options.extra_filter = false;
    options.base2_fermat = false;
    options.threads = 1;
    return options;
}

PrimeSearchOptions filtered_search(uint32_t bound, uint64_t* skipped)
{
    PrimeSearchOptions options;
    options.extra_bound = bound;
    options.fermat_skipped = skipped;
    return options;
}

struct SearchResult {
    int ok = 0;
    int32_t distance = -1;
    std::string trace;
    std::string prime;
};

SearchResult search(const mpz_t start, uint32_t bits, const PrimeSearchOptions& options)
{
    SearchResult result;
    Mpz prime;
    CaptureStdout();
    result.ok = rsa_search_prime(prime.v, start, bits, options, &result.distance);
    result.trace = GetCapturedStdout();
    if (result.ok)
        result.prime = prime.str();
    return result;
}

}  // namespace

// Fixed pools of several sizes: the same key and the same full trace with
// the filter off, at the size's own bound, and at forced bounds.
TEST(ExtraFilter, FixedPoolsGiveIdenticalKeysAndTraces)
{
    struct Case {
        uint32_t bits, bound;  // bound 0: the size's own
    };
    uint64_t skipped = 0;
    for (Case c : {Case{512, 1u << 14}, Case{512, 1u << 18}, Case{768, 0}, Case{1024, 1u << 16}, Case{1536, 0},
                   Case{2048, 0}}) {
        for (uint32_t seed : {11u, 12u}) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits, bound " << c.bound << ", seed " << seed);
            const KeyRun plain = generate(c.bits, seed, plain_search());
            const KeyRun filtered = generate(c.bits, seed, filtered_search(c.bound, &skipped));
            EXPECT_EQ(filtered.output, plain.output);
            EXPECT_EQ(filtered.errors, plain.errors);
            EXPECT_EQ(filtered.values, plain.values);
        }
    }
    EXPECT_GT(skipped, 20u);  // the filter did act
}

// Random starts, including sizes where a candidate may itself be one of the
// extra primes (it must then go on to the real test).
TEST(ExtraFilter, RandomStartsGiveThePlainSearchResultAndTrace)
{
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, 6);
    struct Case {
        uint32_t bits, bound;
        int starts;
    };
    uint64_t skipped = 0;
    for (Case c : {Case{16, 1u << 14, 300}, Case{17, 1u << 16, 300}, Case{18, 1u << 18, 300},
                   Case{24, 1u << 20, 200}, Case{40, 1u << 16, 200}, Case{64, 1u << 14, 200},
                   Case{128, 1u << 18, 60}, Case{300, 1u << 16, 20}, Case{512, 1u << 18, 6},
                   Case{800, 0, 3}, Case{256, 1u << 25, 2}}) {
        for (int i = 0; i < c.starts; ++i) {
            Mpz start, model;
            mpz_urandomb(start.v, random, c.bits);
            mpz_setbit(start.v, c.bits - 1);
            mpz_setbit(start.v, 0);
            const SearchResult plain = search(start.v, c.bits, plain_search());
            const SearchResult filtered = search(start.v, c.bits, filtered_search(c.bound, &skipped));
            ASSERT_EQ(filtered.ok, 1);
            EXPECT_EQ(filtered.prime, plain.prime);
            EXPECT_EQ(filtered.distance, plain.distance);
            EXPECT_EQ(filtered.trace, plain.trace);
            EXPECT_EQ(filtered.trace, expected_trace(start.v, c.bits, &model));
            if (HasFailure())
                break;
        }
    }
    EXPECT_GT(skipped, 100u);
    gmp_randclear(random);
}

// Base-2 pseudoprimes r * s whose smallest factor r is an extra prime: the
// small check cannot decide them, so the real test runs and passes ("+"),
// and only the probabilistic test throws them out.
TEST(ExtraFilter, PseudoprimesWithAnExtraFactorReachTheRealTest)
{
    for (const char* pseudoprime : {"472814413", "540621181", "1050506101"}) {
        Mpz n(pseudoprime), power, two(2);
        mpz_powm(power.v, two.v, n.v, n.v);
        ASSERT_EQ(mpz_cmp_ui(power.v, 2), 0) << pseudoprime;
        ExtraFilter filter(n.v, 1u << 18, 4096);
        EXPECT_FALSE(filter.fails_fermat(n.v, 0)) << pseudoprime;
        const uint32_t bits = static_cast<uint32_t>(mpz_sizeinbase(n.v, 2));
        const SearchResult plain = search(n.v, bits, plain_search());
        const SearchResult filtered = search(n.v, bits, filtered_search(1u << 18, nullptr));
        EXPECT_EQ(filtered.trace.substr(0, 2), ".+") << pseudoprime;
        EXPECT_EQ(filtered.trace, plain.trace);
        EXPECT_EQ(filtered.prime, plain.prime);
    }
}

// Candidate by candidate over several windows, the filter decides exactly
// when the smallest extra prime factor r gives 2^(n mod (r - 1)) mod r != 2,
// and a decided candidate really fails 2^n mod n = 2.
TEST(ExtraFilter, DecisionsMatchDirectComputationAcrossWindows)
{
    std::vector<uint32_t> primes(2000);
    primes.resize(extra_primes_between(8209, (1u << 14) + 1, primes.data(), static_cast<uint32_t>(primes.size())));
    Mpz start("1000000000000000000000000000000000000000000000000000000000000000000000000001");
    constexpr uint32_t window = 4096;
    ExtraFilter filter(start.v, 1u << 14, window);
    Mpz n, two(2), power;
    int decided = 0;
    for (uint32_t d = 0; d < 3 * 2 * window + 100; d += 2) {
        mpz_add_ui(n.v, start.v, d);
        uint32_t r = 0;
        for (uint32_t i = 0; i < primes.size() && r == 0; ++i) {
            if (mpz_divisible_ui_p(n.v, primes[i]))
                r = primes[i];
        }
        bool expected = false;
        if (r != 0) {
            Mpz e(mpz_tdiv_ui(n.v, r - 1)), m(r);
            mpz_powm(power.v, two.v, e.v, m.v);
            expected = mpz_cmp_ui(power.v, 2) != 0;
        }
        const bool decides = filter.fails_fermat(n.v, d);
        ASSERT_EQ(decides, expected) << "d = " << d;
        if (decides) {
            ++decided;
            mpz_powm(power.v, two.v, n.v, n.v);
            ASSERT_NE(mpz_cmp_ui(power.v, 2), 0) << "d = " << d;
        }
    }
    EXPECT_GT(decided, 500);
}

// The held tables, range by range, are every prime from 8209 to their bound.
TEST(ExtraFilter, HeldTablesHoldThePrimesFrom8209ToTheirBound)
{
    for (uint32_t bound : EXTRA_PRIME_BOUNDS) {
        if (bound > (1u << 20))
            break;  // the larger tables are made the same way
        std::vector<uint32_t> table;
        for (uint32_t chunk = 0; chunk < HELD_CHUNKS; ++chunk) {
            const ExtraPrimes& part = extra_held_chunk(bound, chunk);
            table.insert(table.end(), part.primes, part.primes + part.count);
        }
        ASSERT_FALSE(table.empty());
        EXPECT_EQ(table[0], 8209u);
        Mpz n, next;
        mpz_set_ui(n.v, bound);
        mpz_nextprime(next.v, n.v);
        mpz_set_ui(n.v, table.back());
        mpz_nextprime(n.v, n.v);
        EXPECT_EQ(mpz_cmp(n.v, next.v), 0) << bound;  // the last one is the largest below the bound
        for (size_t i = 1; i < table.size(); ++i) {
            mpz_set_ui(n.v, table[i - 1]);
            mpz_nextprime(n.v, n.v);
            ASSERT_EQ(mpz_get_ui(n.v), table[i]) << bound << " at " << i;
        }
    }
}

// The distance limit and both retry messages are kept with the filter on.
// The pool's next bytes are set so that the first 18-bit start is 2^18 - 1,
// whose next prime, 262147, lies past 2^18; its neighbour 262145 is composite.
TEST(ExtraFilter, RetryMessagesAreKept)
{
    struct Case {
        int32_t limit;
        const char* message;
    };
    for (Case c : {Case{PRIME_DISTANCE_LIMIT, "rsa_random_prime: high bit not set, retrying.\n"},
                   Case{2, "rsa_random_prime: failed to find a prime, retrying.\n"}}) {
        std::string outputs[2], errors[2], primes[2];
        for (int filtered = 0; filtered < 2; ++filtered) {
            PrimeSearchOptions options = filtered ? filtered_search(1u << 16, nullptr) : plain_search();
            options.distance_limit = c.limit;
            RandomState state;
            set_fixed_pool(&state, 18);
            state.pool_bytes[64] = state.pool_bytes[65] = state.pool_bytes[66] = 0xff;
            Mpz prime;
            CaptureStdout();
            CaptureStderr();
            rsa_random_prime_with(prime.v, &state, 18, options);
            errors[filtered] = GetCapturedStderr();
            outputs[filtered] = GetCapturedStdout();
            primes[filtered] = prime.str();
            EXPECT_EQ(mpz_sizeinbase(prime.v, 2), 18u);
        }
        EXPECT_EQ(errors[0].substr(0, std::string(c.message).size()), c.message);
        EXPECT_EQ(errors[1], errors[0]);
        EXPECT_EQ(outputs[1], outputs[0]);
        EXPECT_EQ(primes[1], primes[0]);
    }
}

// The primes made range by range for the bounds beyond the held tables are
// exactly the primes, near the ends of the ranges the filter uses and at
// the top of the 32-bit range.
TEST(ExtraFilter, PrimesMadeRangeByRangeAreThePrimes)
{
    struct Range {
        uint64_t low, high;
    };
    for (Range r : {Range{3, 100000}, Range{8209, 8209 + 60000}, Range{(1u << 24) - 30000, (1u << 24) + 30000},
                    Range{(1ull << 31) - 30000, (1ull << 31) + 30000}, Range{(1ull << 32) - 60000, 1ull << 32}}) {
        std::vector<uint32_t> made(20000);
        const uint32_t count = extra_primes_between(r.low, r.high, made.data(), static_cast<uint32_t>(made.size()));
        ASSERT_LE(count, made.size());
        made.resize(count);
        std::vector<uint32_t> expected;
        Mpz n(static_cast<unsigned long>(r.low - 1));
        for (mpz_nextprime(n.v, n.v); mpz_cmp_ui(n.v, r.high) < 0; mpz_nextprime(n.v, n.v))
            expected.push_back(static_cast<uint32_t>(mpz_get_ui(n.v)));
        EXPECT_EQ(made, expected) << r.low;
    }
}

// A bound beyond the held tables (primes made afresh on every pass, chunk by
// chunk): every candidate's decision over three windows against a direct
// computation of its smallest prime factor from 8209 to the bound.
TEST(ExtraFilter, DecisionsBeyondTheHeldTablesMatchDirectComputation)
{
    constexpr uint32_t bound = 1u << 25, window = 2048, span = 3 * window;
    std::vector<uint8_t> composite(bound / 2 + 1);  // odd numbers only
    for (uint64_t p = 3; p * p <= bound; p += 2) {
        if (composite[p / 2] == 0) {
            for (uint64_t m = p * p; m <= bound; m += 2 * p)
                composite[m / 2] = 1;
        }
    }
    Mpz start("1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901");
    std::vector<uint64_t> smallest(span, 0);  // of candidate start + 2j
    for (uint64_t r = 8209; r <= bound; r += 2) {
        if (composite[r / 2] != 0)
            continue;
        uint64_t step = (r - mpz_tdiv_ui(start.v, r)) % r;
        if (step & 1)
            step += r;
        for (uint64_t j = step / 2; j < span; j += r) {
            if (smallest[j] == 0)
                smallest[j] = r;
        }
    }
    ExtraFilter filter(start.v, bound, window);
    Mpz n, two(2), power;
    int decided = 0;
    for (uint32_t j = 0; j < span; ++j) {
        mpz_add_ui(n.v, start.v, 2 * j);
        bool expected = false;
        if (smallest[j] != 0) {
            Mpz e(mpz_tdiv_ui(n.v, smallest[j] - 1)), m(smallest[j]);
            mpz_powm(power.v, two.v, e.v, m.v);
            expected = mpz_cmp_ui(power.v, 2) != 0;
        }
        ASSERT_EQ(filter.fails_fermat(n.v, 2 * j), expected) << "j = " << j;
        decided += expected;
    }
    EXPECT_GT(decided, 1000);
}
