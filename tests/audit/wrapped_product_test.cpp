// The wrapped product the batch GCD's descent uses: congruent to the true
// product modulo 2^N - 1 for the N it reports, below 2^N, and N at least
// what was asked; the true product when it says 0. Operands from a few
// limbs to past GMP's FFT sizes, equal and unequal, and special values.
#include <gtest/gtest.h>

#include <vector>

#include "audit/wrapped_product.h"
#include "audit_keys.h"

using audit_test::Maker;

namespace {

void check(mpz_srcptr a, mpz_srcptr b, uint64_t min_bits, const char* what)
{
    AuditNumber r, scratch, product, modulus, difference;
    const uint64_t n = wrapped_product(r.v, a, b, min_bits, scratch.v);
    mpz_mul(product.v, a, b);
    if (n == 0) {
        EXPECT_EQ(mpz_cmp(r.v, product.v), 0) << what;
        return;
    }
    EXPECT_GE(n, min_bits) << what;
    EXPECT_EQ(n % GMP_NUMB_BITS, 0u) << what;
    mpz_setbit(modulus.v, n);
    mpz_sub_ui(modulus.v, modulus.v, 1);
    EXPECT_LT(mpz_cmp(r.v, modulus.v), 1) << what;  // at most 2^N - 1
    mpz_sub(difference.v, product.v, r.v);
    EXPECT_TRUE(mpz_divisible_p(difference.v, modulus.v)) << what;
}

TEST(WrappedProduct, CongruentToTheProduct)
{
    Maker maker(61);
    AuditNumber a, b;
    for (const uint32_t bits : {64u, 4000u, 20000u, 100000u, 600000u, 3000000u}) {
        maker.random_bits(a.v, 2 * bits);
        maker.random_bits(b.v, bits);
        // As the descent asks: a window ending at a's size.
        check(a.v, b.v, 2 * bits, "unequal");
        check(b.v, a.v, 2 * bits, "unequal, swapped");
        check(a.v, b.v, 3 * bits, "asked for more than the product");
        maker.random_bits(b.v, 2 * bits);
        check(a.v, b.v, 2 * bits, "equal sizes");
    }
    mpz_set_ui(b.v, 0);
    check(a.v, b.v, 1000, "by zero");
    // All ones: the product is a multiple of a number of the form 2^N - 1.
    mpz_set_ui(a.v, 0);
    mpz_setbit(a.v, 131072);
    mpz_sub_ui(a.v, a.v, 1);
    mpz_set(b.v, a.v);
    check(a.v, b.v, 131072, "all ones");
}

TEST(WrappedProduct, WrapsAtLargeSizesWhenGmpCan)
{
    Maker maker(62);
    AuditNumber a, b, r, scratch;
    maker.random_bits(a.v, 400000);
    maker.random_bits(b.v, 200000);
    const uint64_t n = wrapped_product(r.v, a.v, b.v, 400000, scratch.v);
    EXPECT_EQ(n != 0, wrapped_product_available());
    if (n != 0) {
        EXPECT_LT(n, 600000u);
    }
}

}  // namespace
