// The raw RSA operations on whole numbers: no padding, no byte conversion.
#include "rsa/rsa.h"

void rsa_public_encrypt(mpz_t out, const mpz_t in, const RSAPublicKey* key)
{
    mpz_powm(out, in, key->e, key->n);
}

// Garner's form of the Chinese remainder theorem: two half-size
// exponentiations instead of one full-size one. in is fully used before out
// is written, so the two may be the same integer.
void rsa_private_decrypt(mpz_t out, const mpz_t in, const RSAPrivateKey* key)
{
    mpz_t dp, dq, m1, m2, h;
    mpz_inits(dp, dq, m1, m2, h, nullptr);
    mpz_sub_ui(dp, key->p, 1);
    mpz_mod(dp, key->d, dp);
    mpz_sub_ui(dq, key->q, 1);
    mpz_mod(dq, key->d, dq);
    mpz_mod(m1, in, key->p);
    mpz_powm(m1, m1, dp, key->p);
    mpz_mod(m2, in, key->q);
    mpz_powm(m2, m2, dq, key->q);
    mpz_sub(h, m2, m1);
    mpz_mul(h, h, key->u);
    mpz_mod(h, h, key->q);
    mpz_mul(out, key->p, h);
    mpz_add(out, out, m1);
    mpz_clears(dp, dq, m1, m2, h, nullptr);
}
