#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "rsa/prime_search.h"
#include "rsa/rsa.h"
#include "rsa_test_util.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

struct GeneratedKey {
    RSAPrivateKey private_key;
    RSAPublicKey public_key;
    std::string output;
    GeneratedKey(uint32_t bits, uint32_t seed)
    {
        RandomState state;
        set_fixed_pool(&state, seed);
        CaptureStdout();
        rsa_generate_key(&private_key, &public_key, &state, bits);
        output = GetCapturedStdout();
        random_clear(&state);
    }
    ~GeneratedKey()
    {
        rsa_clear_private_key(&private_key);
        rsa_clear_public_key(&public_key);
    }
};

void check_invariants(const RSAPrivateKey& key, const RSAPublicKey& pub, uint32_t bits)
{
    Mpz t, p1, q1, lcm, phi;
    EXPECT_EQ(key.bits, bits);
    EXPECT_EQ(mpz_sizeinbase(key.p, 2), bits / 2);
    EXPECT_EQ(mpz_sizeinbase(key.q, 2), bits - bits / 2);
    EXPECT_LT(mpz_cmp(key.p, key.q), 0);
    EXPECT_NE(mpz_probab_prime_p(key.p, 20), 0);
    EXPECT_NE(mpz_probab_prime_p(key.q, 20), 0);
    mpz_mul(t.v, key.p, key.q);
    EXPECT_EQ(mpz_cmp(t.v, key.n), 0);
    const size_t nbits = mpz_sizeinbase(key.n, 2);
    EXPECT_TRUE(nbits == bits || nbits == bits - 1);
    // q - p >= q >> 10
    mpz_sub(t.v, key.q, key.p);
    mpz_tdiv_q_2exp(p1.v, key.q, 10);
    EXPECT_GE(mpz_cmp(t.v, p1.v), 0);
    // e odd, >= 33, the smallest such number coprime to (p-1)(q-1)
    mpz_sub_ui(p1.v, key.p, 1);
    mpz_sub_ui(q1.v, key.q, 1);
    mpz_mul(phi.v, p1.v, q1.v);
    EXPECT_TRUE(mpz_odd_p(key.e));
    EXPECT_GE(mpz_cmp_ui(key.e, 33), 0);
    for (unsigned long e = 33; mpz_cmp_ui(key.e, e) > 0; e += 2) {
        mpz_gcd_ui(t.v, phi.v, e);
        EXPECT_NE(mpz_cmp_ui(t.v, 1), 0) << "smaller exponent " << e;
    }
    mpz_gcd(t.v, key.e, phi.v);
    EXPECT_EQ(mpz_cmp_ui(t.v, 1), 0);
    // e d = 1 mod lcm(p - 1, q - 1), d reduced, p u = 1 mod q
    mpz_lcm(lcm.v, p1.v, q1.v);
    EXPECT_LT(mpz_cmp(key.d, lcm.v), 0);
    mpz_mul(t.v, key.e, key.d);
    mpz_mod(t.v, t.v, lcm.v);
    EXPECT_EQ(mpz_cmp_ui(t.v, 1), 0);
    EXPECT_LT(mpz_cmp(key.u, key.q), 0);
    mpz_mul(t.v, key.p, key.u);
    mpz_mod(t.v, t.v, key.q);
    EXPECT_EQ(mpz_cmp_ui(t.v, 1), 0);
    EXPECT_EQ(pub.bits, bits);
    EXPECT_EQ(mpz_cmp(pub.n, key.n), 0);
    EXPECT_EQ(mpz_cmp(pub.e, key.e), 0);
}

const std::regex& normal_run()
{
    static const std::regex pattern(
        "Generating p:  [.+]*\\+ \\(distance [0-9]+\\)\n"
        "Generating q:  [.+]*\\+ \\(distance [0-9]+\\)\n"
        "Computing the keys\\.\\.\\.\n"
        "(Warning: G=[0-9]+ is large \\(many spare key sets\\); key may be bad!\n)?"
        "Testing the keys\\.\\.\\.\n"
        "Key generation complete\\.\n");
    return pattern;
}

}  // namespace

TEST(GenerateKey, KeysOfOddAndEvenSizesHoldEveryInvariant)
{
    for (uint32_t bits : {512u, 513u, 1024u}) {
        for (uint32_t seed : {1u, 2u}) {
            GeneratedKey key(bits, seed * 1000 + bits);
            SCOPED_TRACE(testing::Message() << bits << " bits, seed " << seed);
            check_invariants(key.private_key, key.public_key, bits);
            EXPECT_TRUE(std::regex_match(key.output, normal_run())) << key.output;
        }
    }
}

TEST(GenerateKey, FixedPoolGivesFixedKeyAndTrace)
{
    GeneratedKey first(512, 77), second(512, 77), other(512, 78);
    EXPECT_EQ(mpz_cmp(first.private_key.n, second.private_key.n), 0);
    EXPECT_EQ(mpz_cmp(first.private_key.d, second.private_key.d), 0);
    EXPECT_EQ(first.output, second.output);
    EXPECT_NE(mpz_cmp(first.private_key.n, other.private_key.n), 0);
}

TEST(GenerateKey, ClearingSetsBitsToZero)
{
    RSAPrivateKey key;
    RSAPublicKey pub;
    RandomState state;
    set_fixed_pool(&state, 5);
    CaptureStdout();
    rsa_generate_key(&key, &pub, &state, 512);
    GetCapturedStdout();
    rsa_clear_private_key(&key);
    rsa_clear_public_key(&pub);
    EXPECT_EQ(key.bits, 0u);
    EXPECT_EQ(pub.bits, 0u);
}

// e from 33 upward, skipping every odd number that shares a factor with
// (p - 1)(q - 1), and the warning for a large gcd(p - 1, q - 1).
TEST(DeriveKeys, ExponentAndWarningTable)
{
    struct Case {
        unsigned long p, q, e;
        const char* output;
    };
    const Case cases[] = {
        {5, 23, 35, ""},  // phi = 4 * 22: 33 shares 11
        {5, 17, 33, ""},  // phi = 4 * 16
        {7, 13, 35, ""},  // phi = 6 * 12: 33 shares 3
        {7, 11, 37, ""},  // phi = 6 * 10: 33 shares 3, 35 shares 5
        {101, 401, 33, "Warning: G=100 is large (many spare key sets); key may be bad!\n"},
        {103, 199, 35, ""},  // G = 6, no warning
    };
    for (const Case& c : cases) {
        Mpz p(c.p), q(c.q), n, e, d, u, t, lcm, p1, q1;
        CaptureStdout();
        rsa_derive_keys(n.v, e.v, d.v, u.v, p.v, q.v, 5);
        EXPECT_EQ(GetCapturedStdout(), c.output) << c.p << " " << c.q;
        EXPECT_EQ(mpz_get_ui(e.v), c.e) << c.p << " " << c.q;
        EXPECT_EQ(mpz_get_ui(n.v), c.p * c.q);
        EXPECT_EQ(mpz_get_ui(u.v) * c.p % c.q, 1u);
        mpz_set_ui(p1.v, c.p - 1);
        mpz_set_ui(q1.v, c.q - 1);
        mpz_lcm(lcm.v, p1.v, q1.v);
        mpz_mul(t.v, e.v, d.v);
        mpz_mod(t.v, t.v, lcm.v);
        EXPECT_EQ(mpz_get_ui(t.v), 1u) << c.p << " " << c.q;
        EXPECT_LT(mpz_cmp(d.v, lcm.v), 0);
    }
}

TEST(DeriveKeysDeathTest, PrimesOutOfOrderAreAnAssertionFailure)
{
    Mpz p(23), q(5), n, e, d, u;
    EXPECT_EXIT(rsa_derive_keys(n.v, e.v, d.v, u.v, p.v, q.v, 5), testing::ExitedWithCode(255),
                "mpz_cmp\\(p, q\\) < 0.*rsa");
}

TEST(ModInverse, Table)
{
    struct Case {
        const char *a, *m, *inverse;
    };
    const Case cases[] = {
        {"1", "5", "1"},
        {"2", "5", "3"},
        {"3", "7", "5"},
        {"6", "7", "6"},
        {"10", "7", "5"},  // a larger than m
        {"17", "3120", "2753"},
        {"65537", "4294967296", "4294901761"},
        {"3", "1000000000000000000000000000000", "666666666666666666666666666667"},
        {"123456789012345678901234567890", "170141183460469231731687303715884105727",
         "48464825753085841100438376607502766223"},
    };
    for (const Case& c : cases) {
        Mpz a(c.a), m(c.m), result, product;
        rsa_mod_inverse(result.v, a.v, m.v);
        EXPECT_EQ(result.str(), c.inverse) << c.a << " mod " << c.m;
        mpz_mul(product.v, result.v, a.v);
        mpz_mod(product.v, product.v, m.v);
        EXPECT_EQ(mpz_cmp_ui(product.v, 1), 0) << c.a << " mod " << c.m;
    }
}
