#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rsa/prime_search.h"
#include "rsa/rsa.h"
#include "rsa_test_util.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Random odd starting points with the top bit set, from GMP's own generator
// so that the pool plays no part.
class StartPoints {
public:
    StartPoints() { gmp_randinit_default(state_); gmp_randseed_ui(state_, 20261216); }
    ~StartPoints() { gmp_randclear(state_); }
    void next(mpz_t start, uint32_t bits)
    {
        mpz_urandomb(start, state_, bits);
        mpz_setbit(start, bits - 1);
        mpz_setbit(start, 0);
    }

private:
    gmp_randstate_t state_;
};

// Runs the search from start and checks result, distance and trace against
// the independent model and GMP's mpz_nextprime.
void check_search_from(const mpz_t start, uint32_t bits, const PrimeSearchOptions& options)
{
    Mpz found, model_prime, next, before;
    int32_t distance = -1;
    CaptureStdout();
    const int ok = rsa_search_prime(found.v, start, bits, options, &distance);
    const std::string trace = GetCapturedStdout();
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(trace, expected_trace(start, bits, &model_prime));
    EXPECT_EQ(mpz_cmp(found.v, model_prime.v), 0);
    mpz_sub_ui(before.v, start, 1);
    mpz_nextprime(next.v, before.v);
    EXPECT_EQ(mpz_cmp(found.v, next.v), 0) << "start " << mpz_get_str(nullptr, 16, start);
    mpz_sub(before.v, found.v, start);
    EXPECT_EQ(mpz_cmp_si(before.v, distance), 0);
}

}  // namespace

TEST(SmallPrimes, HoldsEveryOddPrimeTo8191ThenZero)
{
    ASSERT_EQ(small_primes.size(), 1028u);
    EXPECT_EQ(small_primes[1026], 8191u);
    EXPECT_EQ(small_primes[1027], 0u);
    std::vector<uint32_t> expected;
    Mpz n;
    for (uint32_t k = 3; k < 8192; k += 2) {
        mpz_set_ui(n.v, k);
        if (mpz_probab_prime_p(n.v, 20) != 0)
            expected.push_back(k);
    }
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), small_primes.begin(), small_primes.end() - 1));
}

TEST(RandomBits, DrawsBigEndianBytesAndDropsExcessHighBits)
{
    for (uint32_t bits : {1u, 7u, 8u, 9u, 12u, 16u, 17u, 100u, 1024u}) {
        RandomState state, copy;
        set_fixed_pool(&state, bits);
        copy = state;
        const uint32_t count = (bits + 7) / 8;
        Mpz expected, x;
        for (uint32_t i = 0; i < count; ++i) {
            mpz_mul_2exp(expected.v, expected.v, 8);
            mpz_add_ui(expected.v, expected.v, static_cast<unsigned long>(random_get_byte(&copy)));
        }
        mpz_tdiv_r_2exp(expected.v, expected.v, bits);
        rsa_random_bits(x.v, &state, bits);
        EXPECT_EQ(mpz_cmp(x.v, expected.v), 0) << bits;
        EXPECT_EQ(state.next_available_byte, 64 + count) << bits;
        EXPECT_LE(mpz_sizeinbase(x.v, 2), bits);
    }
}

TEST(RandomBits, SixteenBitsAreTwoBytesUnchanged)
{
    RandomState state;
    set_fixed_pool(&state, 7);
    const unsigned long expected = state.pool_bytes[64] * 256ul + state.pool_bytes[65];
    Mpz x;
    rsa_random_bits(x.v, &state, 16);
    EXPECT_EQ(mpz_get_ui(x.v), expected);
}

// Below 16 bits there is no sieve: every candidate is tested and marked.
// Every starting point of every such size is tried (one capture per size).
TEST(PrimeSearch, WithoutSieveEveryStartFindsNextPrime)
{
    for (uint32_t bits = 2; bits <= 15; ++bits) {
        std::string expected;
        std::vector<unsigned long> found, next;
        CaptureStdout();
        for (unsigned long s = (1ul << (bits - 1)) | 1; s < (1ul << bits); s += 2) {
            Mpz start(s), prime, model;
            int32_t distance = -1;
            EXPECT_EQ(rsa_search_prime(prime.v, start.v, bits, PrimeSearchOptions{}, &distance), 1);
            EXPECT_EQ(mpz_get_ui(prime.v), s + static_cast<unsigned long>(distance));
            expected += expected_trace(start.v, bits, &model);
            found.push_back(mpz_get_ui(prime.v));
            mpz_set_ui(start.v, s - 1);
            mpz_nextprime(model.v, start.v);
            next.push_back(mpz_get_ui(model.v));
        }
        EXPECT_EQ(GetCapturedStdout(), expected) << bits;
        EXPECT_EQ(found, next) << bits;
    }
}

TEST(PrimeSearch, RandomStartsFindNextPrimeWithExactTrace)
{
    StartPoints points;
    struct Case {
        uint32_t bits;
        int starts;
    };
    for (Case c : {Case{16, 400}, Case{17, 200}, Case{20, 200}, Case{24, 200}, Case{32, 200}, Case{64, 100},
                   Case{128, 40}, Case{256, 12}, Case{512, 4}}) {
        for (int i = 0; i < c.starts; ++i) {
            Mpz start;
            points.next(start.v, c.bits);
            check_search_from(start.v, c.bits, PrimeSearchOptions{});
            if (HasFailure())
                return;
        }
    }
}

TEST(PrimeSearch, GivesUpOnlyPastTheDistanceLimit)
{
    StartPoints points;
    PrimeSearchOptions options;
    options.distance_limit = 6;
    for (int i = 0; i < 200; ++i) {
        Mpz start, found, before, next;
        points.next(start.v, 24);
        mpz_sub_ui(before.v, start.v, 1);
        mpz_nextprime(next.v, before.v);
        mpz_sub(next.v, next.v, start.v);
        int32_t distance = -1;
        CaptureStdout();
        const int ok = rsa_search_prime(found.v, start.v, 24, options, &distance);
        const std::string trace = GetCapturedStdout();
        EXPECT_EQ(ok, mpz_cmp_ui(next.v, 6) <= 0 ? 1 : 0);
        if (ok == 0) {
            EXPECT_EQ(trace.find('\n'), std::string::npos);  // no distance line
        }
    }
}

TEST(RandomPrime, HasExactSizeAndIsOdd)
{
    std::vector<uint32_t> sizes;
    for (uint32_t bits = 2; bits <= 80; ++bits)
        sizes.push_back(bits);
    for (uint32_t bits : {127u, 128u, 129u, 255u, 256u, 511u, 512u})
        sizes.push_back(bits);
    for (uint32_t bits : sizes) {
        RandomState state;
        set_fixed_pool(&state, bits);
        Mpz prime;
        CaptureStdout();
        rsa_random_prime(prime.v, &state, bits);
        GetCapturedStdout();
        EXPECT_EQ(mpz_sizeinbase(prime.v, 2), bits);
        EXPECT_TRUE(mpz_odd_p(prime.v));
        EXPECT_NE(mpz_probab_prime_p(prime.v, 20), 0);
    }
}

TEST(RandomPrime, TwoBitsAlwaysGivesThree)
{
    RandomState state;
    set_fixed_pool(&state, 2);
    for (int i = 0; i < 50; ++i) {
        Mpz prime;
        CaptureStdout();
        rsa_random_prime(prime.v, &state, 2);
        EXPECT_EQ(GetCapturedStdout(), ".++ (distance 0)\n");
        EXPECT_EQ(mpz_get_ui(prime.v), 3u);
    }
}

// Four bits: the start 15 runs to 17, past 2^4; the search must say so and
// start again, and only 11 and 13 can come out.
TEST(RandomPrime, PrimePastTheSizeIsThrownAway)
{
    RandomState state;
    set_fixed_pool(&state, 4);
    std::string errors;
    for (int i = 0; i < 100; ++i) {
        Mpz prime;
        CaptureStdout();
        CaptureStderr();
        rsa_random_prime(prime.v, &state, 4);
        errors += GetCapturedStderr();
        GetCapturedStdout();
        const unsigned long p = mpz_get_ui(prime.v);
        EXPECT_TRUE(p == 11 || p == 13) << p;
    }
    const std::string message = "rsa_random_prime: high bit not set, retrying.\n";
    ASSERT_FALSE(errors.empty());
    for (size_t at = 0; at < errors.size(); at += message.size())
        ASSERT_EQ(errors.compare(at, message.size(), message), 0) << errors;
}

// With a limit of 0 only starting points that are primes themselves succeed;
// every other one is reported on standard error and replaced.
TEST(RandomPrime, DistanceLimitRetriesWithNewStart)
{
    RandomState state;
    set_fixed_pool(&state, 20);
    PrimeSearchOptions options;
    options.distance_limit = 0;
    Mpz prime;
    CaptureStdout();
    CaptureStderr();
    rsa_random_prime_with(prime.v, &state, 20, options);
    const std::string errors = GetCapturedStderr();
    const std::string trace = GetCapturedStdout();
    const std::string message = "rsa_random_prime: failed to find a prime, retrying.\n";
    ASSERT_FALSE(errors.empty());
    for (size_t at = 0; at < errors.size(); at += message.size())
        ASSERT_EQ(errors.compare(at, message.size(), message), 0) << errors;
    EXPECT_TRUE(trace.ends_with("++ (distance 0)\n")) << trace;
    EXPECT_NE(mpz_probab_prime_p(prime.v, 20), 0);
    EXPECT_EQ(mpz_sizeinbase(prime.v, 2), 20u);
}
