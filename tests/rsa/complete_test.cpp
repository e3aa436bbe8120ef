// Taking over a key pair made elsewhere, and the self-test that every such
// key must pass before it is stored.
#include <gtest/gtest.h>

#include <functional>

#include "rsa/rsa.h"
#include "rsa_test_util.h"

namespace {

// A 600-bit key pair from fixed primes, in the form another tool stores
// it: the larger prime first, d modulo (p - 1)(q - 1).
struct ForeignKey {
    RSAPrivateKey key;
    Mpz small, large;
    ForeignKey()
    {
        mpz_set_str(small.v, "100000000000000000000000000000000000000000000000000000000000000000000000000", 16);
        mpz_set_str(large.v, "E00000000000000000000000000000000000000000000000000000000000000000000000000", 16);
        mpz_nextprime(small.v, small.v);
        mpz_nextprime(large.v, large.v);
        mpz_inits(key.n, key.e, key.d, key.u, key.p, key.q, nullptr);
        key.bits = 0;
        mpz_set(key.p, large.v);
        mpz_set(key.q, small.v);
        mpz_mul(key.n, key.p, key.q);
        mpz_set_ui(key.e, 65537);
        Mpz phi, q1;
        mpz_sub_ui(phi.v, key.p, 1);
        mpz_sub_ui(q1.v, key.q, 1);
        mpz_mul(phi.v, phi.v, q1.v);
        mpz_invert(key.d, key.e, phi.v);
    }
    ~ForeignKey() { rsa_clear_private_key(&key); }
};

TEST(CompletePrivateKey, OrdersThePrimesAndDerivesUAndBits)
{
    ForeignKey foreign;
    Mpz d;
    mpz_set(d.v, foreign.key.d);
    ASSERT_EQ(rsa_complete_private_key(&foreign.key), 1);
    EXPECT_EQ(mpz_cmp(foreign.key.p, foreign.small.v), 0);
    EXPECT_EQ(mpz_cmp(foreign.key.q, foreign.large.v), 0);
    EXPECT_EQ(foreign.key.bits, mpz_sizeinbase(foreign.key.n, 2));
    Mpz check;
    mpz_mul(check.v, foreign.key.u, foreign.key.p);
    mpz_mod(check.v, check.v, foreign.key.q);
    EXPECT_EQ(mpz_cmp_ui(check.v, 1), 0);
    EXPECT_LT(mpz_cmp(foreign.key.u, foreign.key.q), 0);
    EXPECT_EQ(mpz_cmp(foreign.key.d, d.v), 0) << "a valid d is kept as it is";

    RSAPublicKey public_key{foreign.key.bits, {}, {}};
    mpz_init_set(public_key.e, foreign.key.e);
    mpz_init_set(public_key.n, foreign.key.n);
    RandomState pool;
    set_fixed_pool(&pool, 7);
    EXPECT_EQ(rsa_self_test(&foreign.key, &public_key, &pool), 1);
    rsa_clear_public_key(&public_key);
}

// One damage to the values each; none of them forms a key.
struct Damage {
    const char* name;
    std::function<void(RSAPrivateKey*)> apply;
};

TEST(CompletePrivateKey, RefusesValuesThatDoNotFormAKey)
{
    const Damage damages[] = {
        {"d plus one", [](RSAPrivateKey* k) { mpz_add_ui(k->d, k->d, 1); }},
        {"d zero", [](RSAPrivateKey* k) { mpz_set_ui(k->d, 0); }},
        {"d not below n", [](RSAPrivateKey* k) { mpz_add(k->d, k->d, k->n); }},
        {"e changed", [](RSAPrivateKey* k) { mpz_set_ui(k->e, 3); }},
        {"e one", [](RSAPrivateKey* k) { mpz_set_ui(k->e, 1), mpz_set_ui(k->d, 1); }},
        {"n not p times q", [](RSAPrivateKey* k) { mpz_add_ui(k->n, k->n, 2); }},
        {"equal primes", [](RSAPrivateKey* k) { mpz_set(k->q, k->p), mpz_mul(k->n, k->p, k->p); }},
        {"p one", [](RSAPrivateKey* k) { mpz_set_ui(k->q, 1), mpz_set(k->p, k->n); }},
        {"shared factor",
         [](RSAPrivateKey* k) { mpz_mul_ui(k->q, k->p, 3), mpz_mul(k->n, k->p, k->q); }},
    };
    for (const Damage& damage : damages) {
        ForeignKey foreign;
        damage.apply(&foreign.key);
        EXPECT_EQ(rsa_complete_private_key(&foreign.key), 0) << damage.name;
    }
}

// A composite "prime" with d made to fit it passes every relation between
// the values; only running the operations shows that the key is no key.
TEST(SelfTest, CatchesACompositeFactorThatTheRelationsMiss)
{
    ForeignKey foreign;
    RSAPrivateKey& key = foreign.key;
    Mpz r, s, lambda, t;
    mpz_set_str(r.v, "F000000000000000000000000000000000000", 16);
    mpz_set_str(s.v, "D000000000000000000000000000000000000", 16);
    mpz_nextprime(r.v, r.v);
    mpz_nextprime(s.v, s.v);
    mpz_mul(key.p, r.v, s.v);  // composite, about as large as the real prime
    mpz_mul(key.n, key.p, key.q);
    mpz_sub_ui(lambda.v, key.p, 1);
    mpz_sub_ui(t.v, key.q, 1);
    mpz_lcm(lambda.v, lambda.v, t.v);
    mpz_set_ui(key.e, 65537);
    ASSERT_NE(mpz_invert(key.d, key.e, lambda.v), 0);
    ASSERT_EQ(rsa_complete_private_key(&key), 1);

    RSAPublicKey public_key{key.bits, {}, {}};
    mpz_init_set(public_key.e, key.e);
    mpz_init_set(public_key.n, key.n);
    RandomState pool;
    set_fixed_pool(&pool, 7);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rsa_self_test(&key, &public_key, &pool), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "**** private+public failed to decrypt.\n");
    rsa_clear_public_key(&public_key);
}

// The share each prime must have: 40 % of the modulus's bits, rounded up,
// so that exactly 40 % passes and a bit less does not.
TEST(BalancedPrimes, EachPrimeNeedsFortyPercentOfTheModulusBits)
{
    struct Case {
        size_t modulus_bits;
        size_t least;
    };
    for (const Case c : {Case{0, 0}, Case{5, 2}, Case{511, 205}, Case{1024, 410}, Case{2048, 820},
                         Case{2050, 820}, Case{2051, 821}, Case{32768, 13108}})
        EXPECT_EQ(rsa_min_prime_bits(c.modulus_bits), c.least) << c.modulus_bits;

    struct Split {
        unsigned p_bits, q_bits;
        int balanced;
    };
    // Primes with their top two bits set, so that n has p_bits + q_bits bits.
    for (const Split split : {Split{1024, 1024, 1}, Split{820, 1230, 1}, Split{1230, 820, 1}, Split{819, 1231, 0},
                              Split{1231, 819, 0}, Split{700, 1348, 0}, Split{64, 1984, 0}}) {
        Mpz p, q, n;
        mpz_set_ui(p.v, 3);
        mpz_mul_2exp(p.v, p.v, split.p_bits - 2);
        mpz_nextprime(p.v, p.v);
        mpz_set_ui(q.v, 3);
        mpz_mul_2exp(q.v, q.v, split.q_bits - 2);
        mpz_nextprime(q.v, q.v);
        mpz_mul(n.v, p.v, q.v);
        ASSERT_EQ(mpz_sizeinbase(n.v, 2), split.p_bits + split.q_bits);
        EXPECT_EQ(rsa_primes_balanced(n.v, p.v, q.v), split.balanced) << split.p_bits << " " << split.q_bits;
    }
    Mpz zero, n;
    mpz_set_ui(n.v, 15);
    EXPECT_EQ(rsa_primes_balanced(n.v, zero.v, n.v), 0);
}

}  // namespace
