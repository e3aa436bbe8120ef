// Taking over a key pair that was made elsewhere (see rsa.h).
#include "rsa/rsa.h"

namespace {

// 1 when e * d = 1 modulo prime - 1.
bool inverts_modulo(const mpz_t e, const mpz_t d, const mpz_t prime)
{
    mpz_t product, modulus;
    mpz_inits(product, modulus, nullptr);
    mpz_mul(product, e, d);
    mpz_sub_ui(modulus, prime, 1);
    mpz_mod(product, product, modulus);
    const bool inverts = mpz_cmp_ui(product, 1) == 0;
    mpz_clears(product, modulus, nullptr);
    return inverts;
}

// The relations the key file and the private operation rely on.
bool forms_key(const RSAPrivateKey* key)
{
    if (mpz_cmp_ui(key->p, 1) <= 0 || mpz_cmp(key->p, key->q) >= 0 || mpz_cmp_ui(key->e, 3) < 0 ||
        mpz_sgn(key->d) <= 0 || mpz_cmp(key->d, key->n) >= 0)
        return false;
    mpz_t t;
    mpz_init(t);
    mpz_mul(t, key->p, key->q);
    bool ok = mpz_cmp(t, key->n) == 0;
    if (ok) {
        mpz_gcd(t, key->p, key->q);
        ok = mpz_cmp_ui(t, 1) == 0;
    }
    mpz_clear(t);
    return ok && inverts_modulo(key->e, key->d, key->p) && inverts_modulo(key->e, key->d, key->q);
}

}  // namespace

int rsa_complete_private_key(RSAPrivateKey* key)
{
    if (mpz_cmp(key->p, key->q) > 0)
        mpz_swap(key->p, key->q);
    key->bits = static_cast<uint32_t>(mpz_sizeinbase(key->n, 2));
    if (!forms_key(key))
        return 0;
    rsa_mod_inverse(key->u, key->p, key->q);
    return 1;
}

size_t rsa_min_prime_bits(size_t modulus_bits)
{
    return (modulus_bits * RSA_MIN_PRIME_PERCENT + 99) / 100;
}

int rsa_primes_balanced(const mpz_t n, const mpz_t p, const mpz_t q)
{
    const auto bits = [](mpz_srcptr value) { return mpz_sgn(value) == 0 ? size_t{0} : mpz_sizeinbase(value, 2); };
    const size_t least = rsa_min_prime_bits(bits(n));
    return bits(p) >= least && bits(q) >= least ? 1 : 0;
}
