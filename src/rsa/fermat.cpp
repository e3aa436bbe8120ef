// see fermat.h
#include "rsa/fermat.h"

#include "support/wipe.h"
#include "support/xmalloc.h"

static_assert(GMP_NAIL_BITS == 0, "limbs are used whole");

namespace {

// -1/n mod 2^GMP_NUMB_BITS for odd n, by Newton steps (each doubles the
// correct low bits; n is its own inverse modulo 8).
mp_limb_t negated_inverse(mp_limb_t n)
{
    mp_limb_t inverse = n;
    for (int i = 0; i < 6; ++i)
        inverse *= 2 - n * inverse;
    return 0 - inverse;
}

// Brings carry * R + x, known to be below 2n, below n.
void subtract_once(mp_limb_t* x, const mp_limb_t* n, size_t k, mp_limb_t carry)
{
    const auto size = static_cast<mp_size_t>(k);
    if (carry != 0 || mpn_cmp(x, n, size) >= 0)
        mpn_sub_n(x, x, n, size);
}

}  // namespace

Base2Fermat::~Base2Fermat()
{
    if (space_ == nullptr)
        return;
    secure_wipe(space_, capacity_ * sizeof(mp_limb_t));
    xfree(space_);
}

void Base2Fermat::reserve(size_t limbs)
{
    if (limbs <= capacity_)
        return;
    if (space_ != nullptr) {
        secure_wipe(space_, capacity_ * sizeof(mp_limb_t));
        xfree(space_);
    }
    space_ = static_cast<mp_limb_t*>(xmalloc(static_cast<uint32_t>(limbs * sizeof(mp_limb_t))));
    capacity_ = limbs;
}

// x = t / R mod n (Montgomery reduction, R = 2^(k * GMP_NUMB_BITS)) for t
// of 2k limbs below n * n, so that the sum below stays under 2n; t is
// overwritten.
void Base2Fermat::reduce(mp_limb_t* x, mp_limb_t* t)
{
    const auto size = static_cast<mp_size_t>(k_);
    for (size_t i = 0; i < k_; ++i)
        t[i] = mpn_addmul_1(t + i, n_, size, t[i] * n_inverse_);
    subtract_once(x, n_, k_, mpn_add_n(x, t + k_, t, size));
}

bool Base2Fermat::passes(const mpz_t n)
{
    return test(n, nullptr) == 1;
}

int Base2Fermat::test(const mpz_t n, const std::atomic<bool>* stop)
{
    k_ = mpz_size(n);
    n_ = mpz_limbs_read(n);
    const auto size = static_cast<mp_size_t>(k_);
    n_inverse_ = negated_inverse(n_[0]);
    reserve(3 * k_ + 2);
    mp_limb_t* x = space_;
    mp_limb_t* t = space_ + k_;
    // x = 2R mod n, the Montgomery form of 2^1 for the top exponent bit.
    mpn_zero(t, 2 * size);
    t[k_] = 2;
    mpn_tdiv_qr(t + 2 * k_, x, 0, t, size + 1, n_, size);
    // Below the top bit: square, and double where the exponent bit is set.
    // x stays below n throughout.
    for (size_t bit = mpz_sizeinbase(n, 2) - 1; bit-- > 0;) {
        if (bit % 64 == 0 && stop != nullptr && stop->load(std::memory_order_relaxed))
            return -1;
        mpn_sqr(t, x, size);
        reduce(x, t);
        if ((n_[bit / GMP_NUMB_BITS] >> (bit % GMP_NUMB_BITS)) & 1)
            subtract_once(x, n_, k_, mpn_lshift(x, x, size, 1));
    }
    // Out of Montgomery form: x / R mod n.
    mpn_copyi(t, x, size);
    mpn_zero(t + k_, size);
    reduce(x, t);
    return x[0] == 2 && (k_ == 1 || mpn_zero_p(x + 1, size - 1)) ? 1 : 0;
}

bool fermat_passes_powm(const mpz_t n, mpz_t scratch)
{
    mpz_set_ui(scratch, 2);
    mpz_powm(scratch, scratch, n, n);
    return mpz_cmp_ui(scratch, 2) == 0;
}
