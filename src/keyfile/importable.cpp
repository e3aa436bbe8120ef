// see importable.h
#include "keyfile/importable.h"

#include "keyfile/bufaux.h"

namespace {

size_t bits_of(const mpz_t value)
{
    return mpz_sgn(value) == 0 ? 0 : mpz_sizeinbase(value, 2);
}

bool fits_a_field(const mpz_t value)
{
    return bits_of(value) <= BUFAUX_MPZ_MAX_BITS;
}

}  // namespace

ImportCheck keyfile_check_importable(const RSAPrivateKey* key)
{
    const size_t modulus_bits = bits_of(key->n);
    if (modulus_bits < KEYFILE_IMPORT_MIN_MODULUS_BITS || modulus_bits > KEYFILE_IMPORT_MAX_MODULUS_BITS)
        return IMPORT_MODULUS_SIZE;
    // Below n, e also fits a field, as n does.
    if (mpz_cmp(key->e, key->n) >= 0)
        return IMPORT_EXPONENT_TOO_LARGE;
    if (!fits_a_field(key->d) || !fits_a_field(key->p) || !fits_a_field(key->q))
        return IMPORT_VALUE_TOO_LARGE;
    if (bits_of(key->p) < KEYFILE_IMPORT_MIN_PRIME_BITS || bits_of(key->q) < KEYFILE_IMPORT_MIN_PRIME_BITS)
        return IMPORT_PRIME_TOO_SMALL;
    // A prime far below half the modulus is found without factoring n.
    if (!rsa_primes_balanced(key->n, key->p, key->q))
        return IMPORT_UNBALANCED;
    if (mpz_probab_prime_p(key->p, KEYFILE_IMPORT_PRIME_ROUNDS) == 0 ||
        mpz_probab_prime_p(key->q, KEYFILE_IMPORT_PRIME_ROUNDS) == 0)
        return IMPORT_NOT_PRIME;
    return IMPORT_STORABLE;
}
