// see wrapped_product.h
#include "audit/wrapped_product.h"

#include <algorithm>

// GMP's internal names for mpn_mulmod_bnm1 and its size helper (gmp-impl.h):
// {rp, min(rn, an + bn)} = {ap, an} {bp, bn} mod (B^rn - 1), for
// 0 < bn <= an <= rn and an + bn > rn / 2, with rn + 4 + (an > rn / 2 ?
// (bn > rn / 2 ? rn : rn / 2) : 0) limbs of scratch at tp.
extern "C" {
void __gmpn_mulmod_bnm1(mp_ptr rp, mp_size_t rn, mp_srcptr ap, mp_size_t an, mp_srcptr bp, mp_size_t bn,
                        mp_ptr tp) __attribute__((weak));
mp_size_t __gmpn_mulmod_bnm1_next_size(mp_size_t n) __attribute__((weak));
}

namespace {

// Below this many limbs the wrap-around product is a plain product and a
// fold inside GMP: nothing to gain.
constexpr mp_size_t WRAP_MIN_LIMBS = 64;

mp_size_t scratch_limbs(mp_size_t rn, mp_size_t an, mp_size_t bn)
{
    const mp_size_t half = rn >> 1;
    return rn + 4 + (an > half ? (bn > half ? rn : half) : 0);
}

}  // namespace

bool wrapped_product_available()
{
    return __gmpn_mulmod_bnm1 != nullptr && __gmpn_mulmod_bnm1_next_size != nullptr;
}

uint64_t wrapped_product(mpz_t r, mpz_srcptr a, mpz_srcptr b, uint64_t min_bits, mpz_t scratch)
{
    if (mpz_size(a) < mpz_size(b))
        std::swap(a, b);
    const auto an = static_cast<mp_size_t>(mpz_size(a));
    const auto bn = static_cast<mp_size_t>(mpz_size(b));
    const auto wanted = static_cast<mp_size_t>((min_bits + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS);
    if (bn == 0 || an < WRAP_MIN_LIMBS || !wrapped_product_available()) {
        mpz_mul(r, a, b);
        return 0;
    }
    const mp_size_t rn = __gmpn_mulmod_bnm1_next_size(std::max(wanted, an));
    if (an + bn <= rn / 2 || an + bn <= rn) {
        // Nothing would wrap: the plain product is as cheap.
        mpz_mul(r, a, b);
        return 0;
    }
    mp_ptr tp = mpz_limbs_write(scratch, scratch_limbs(rn, an, bn));
    mp_ptr rp = mpz_limbs_write(r, rn);
    __gmpn_mulmod_bnm1(rp, rn, mpz_limbs_read(a), an, mpz_limbs_read(b), bn, tp);
    mpz_limbs_finish(scratch, 0);
    mp_size_t size = rn;
    while (size > 0 && rp[size - 1] == 0)
        --size;
    mpz_limbs_finish(r, size);
    return static_cast<uint64_t>(rn) * GMP_NUMB_BITS;
}
