#include <gtest/gtest.h>

#include "rsa/rsa.h"
#include "rsa_test_util.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// One 512-bit key for all round trips.
class RawOperations : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RandomState state;
        set_fixed_pool(&state, 4242);
        CaptureStdout();
        rsa_generate_key(&private_key_, &public_key_, &state, 512);
        GetCapturedStdout();
        random_clear(&state);
    }
    static void TearDownTestSuite()
    {
        rsa_clear_private_key(&private_key_);
        rsa_clear_public_key(&public_key_);
    }
    static RSAPrivateKey private_key_;
    static RSAPublicKey public_key_;
};

RSAPrivateKey RawOperations::private_key_;
RSAPublicKey RawOperations::public_key_;

}  // namespace

TEST_F(RawOperations, ZeroAndOneAreFixedPoints)
{
    for (unsigned long value : {0ul, 1ul}) {
        Mpz in(value), out;
        rsa_public_encrypt(out.v, in.v, &public_key_);
        EXPECT_EQ(mpz_cmp_ui(out.v, value), 0);
        rsa_private_decrypt(out.v, in.v, &private_key_);
        EXPECT_EQ(mpz_cmp_ui(out.v, value), 0);
    }
}

// Both orders give the value back; the private operation agrees with a plain
// in^d mod n; out may be in.
TEST_F(RawOperations, RoundTripsAndAliasing)
{
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, 99);
    for (int i = 0; i < 50; ++i) {
        Mpz in, out, back, plain, alias;
        if (i == 0)
            mpz_sub_ui(in.v, public_key_.n, 1);
        else
            mpz_urandomm(in.v, random, public_key_.n);
        rsa_private_decrypt(out.v, in.v, &private_key_);
        mpz_powm(plain.v, in.v, private_key_.d, private_key_.n);
        EXPECT_EQ(mpz_cmp(out.v, plain.v), 0);
        rsa_public_encrypt(back.v, out.v, &public_key_);
        EXPECT_EQ(mpz_cmp(back.v, in.v), 0);
        rsa_public_encrypt(out.v, in.v, &public_key_);
        mpz_set(alias.v, out.v);
        rsa_private_decrypt(back.v, out.v, &private_key_);
        EXPECT_EQ(mpz_cmp(back.v, in.v), 0);
        rsa_private_decrypt(alias.v, alias.v, &private_key_);
        EXPECT_EQ(mpz_cmp(alias.v, in.v), 0);
        mpz_set(alias.v, in.v);
        rsa_public_encrypt(alias.v, alias.v, &public_key_);
        EXPECT_EQ(mpz_cmp(alias.v, out.v), 0);
    }
    gmp_randclear(random);
}

TEST_F(RawOperations, InputsOfNOrMoreAreReduced)
{
    Mpz in(12345), big, a, b;
    mpz_addmul_ui(big.v, public_key_.n, 3);
    mpz_add(big.v, big.v, in.v);
    rsa_private_decrypt(a.v, in.v, &private_key_);
    rsa_private_decrypt(b.v, big.v, &private_key_);
    EXPECT_EQ(mpz_cmp(a.v, b.v), 0);
    rsa_public_encrypt(a.v, in.v, &public_key_);
    rsa_public_encrypt(b.v, big.v, &public_key_);
    EXPECT_EQ(mpz_cmp(a.v, b.v), 0);
}
