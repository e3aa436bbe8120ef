// The base-2 Fermat routine must answer exactly as mpz_powm does: on primes,
// on base-2 pseudoprimes (which pass) and on composites (which fail), at
// every size and with limbs that stress its carries.
#include <gtest/gtest.h>

#include <string>

#include "rsa/fermat.h"
#include "rsa_test_util.h"

namespace {

bool powm_passes(const mpz_t n)
{
    Mpz two(2), power;
    mpz_powm(power.v, two.v, n, n);
    return mpz_cmp_ui(power.v, 2) == 0;
}

// 2^e + addend, with e given as a count of bits.
void set_power_plus(Mpz* n, unsigned long e, long addend)
{
    mpz_set_ui(n->v, 0);
    mpz_setbit(n->v, e);
    if (addend >= 0)
        mpz_add_ui(n->v, n->v, static_cast<unsigned long>(addend));
    else
        mpz_sub_ui(n->v, n->v, static_cast<unsigned long>(-addend));
}

}  // namespace

// Known answers: primes pass; base-2 pseudoprimes (Carmichael numbers, and
// Mersenne numbers 2^p - 1 with p prime, which all pass, composite or not)
// pass, as does the Fermat number 2^64 + 1; other composites fail.
TEST(Base2Fermat, KnownPrimesPseudoprimesAndComposites)
{
    Base2Fermat fermat;
    struct Case {
        const char* decimal;
        bool passes;
    };
    for (Case c : {Case{"3", true}, Case{"9", false}, Case{"341", true}, Case{"561", true}, Case{"1105", true},
                   Case{"1050506101", true}, Case{"1050506103", false}, Case{"18446744073709551557", true},
                   Case{"18446744073709551615", false}, Case{"18446744073709551617", true}}) {
        Mpz n(c.decimal);
        EXPECT_EQ(fermat.passes(n.v), c.passes) << c.decimal;
    }
    Mpz n;
    for (unsigned long p : {11ul, 67ul, 1031ul, 1277ul, 2203ul, 4253ul}) {
        set_power_plus(&n, p, -1);
        EXPECT_TRUE(fermat.passes(n.v)) << "2^" << p << " - 1";
        set_power_plus(&n, p, -3);
        EXPECT_EQ(fermat.passes(n.v), powm_passes(n.v)) << "2^" << p << " - 3";
    }
}

// Against mpz_powm on random odd numbers of many sizes, on primes near
// them, and on the limb patterns 2^(64k) +- small (all-ones limbs, a top
// limb of 1), with one working space reused across sizes.
TEST(Base2Fermat, AgreesWithPowmOnEveryKindOfInput)
{
    Base2Fermat fermat;
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, 2);
    Mpz n, prime;
    int passed = 0;
    for (unsigned long bits : {2ul, 5ul, 63ul, 64ul, 65ul, 127ul, 128ul, 500ul, 767ul, 768ul, 1024ul, 1025ul,
                               1536ul, 2048ul, 3000ul}) {
        for (int i = 0; i < 12; ++i) {
            mpz_urandomb(n.v, random, bits);
            mpz_setbit(n.v, bits - 1);
            mpz_setbit(n.v, 0);
            if (mpz_cmp_ui(n.v, 3) < 0)
                mpz_set_ui(n.v, 3);
            ASSERT_EQ(fermat.passes(n.v), powm_passes(n.v)) << n.str();
            mpz_nextprime(prime.v, n.v);
            ASSERT_TRUE(fermat.passes(prime.v)) << prime.str();
            ++passed;
        }
        for (long addend : {-1l, -3l, 1l, 3l, 5l}) {
            set_power_plus(&n, bits, addend);
            ASSERT_EQ(fermat.passes(n.v), powm_passes(n.v)) << "2^" << bits << " + " << addend;
        }
    }
    for (unsigned long limbs = 1; limbs <= 40; ++limbs) {
        for (long addend : {-1l, 1l, -59l}) {
            set_power_plus(&n, 64 * limbs, addend);
            ASSERT_EQ(fermat.passes(n.v), powm_passes(n.v)) << "2^(64*" << limbs << ") + " << addend;
        }
    }
    EXPECT_GT(passed, 100);
    gmp_randclear(random);
}

// A test asked to stop gives no answer; one left alone answers as passes().
TEST(Base2Fermat, StopsWhenAsked)
{
    Base2Fermat fermat;
    Mpz prime, composite;
    set_power_plus(&prime, 1279, -1);  // a Mersenne prime
    set_power_plus(&composite, 1279, 1);
    for (const Mpz* n : {&prime, &composite}) {
        std::atomic<bool> stop{true};
        EXPECT_EQ(fermat.test(n->v, &stop), -1);
        stop = false;
        EXPECT_EQ(fermat.test(n->v, &stop), n == &prime ? 1 : 0);
    }
}
