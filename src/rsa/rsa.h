// RSA key records, random primes by an incremental sieve search, key pair
// generation with its self-test, and the raw public and private operations.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>

#include "random/randoms.h"

struct RSAPublicKey {
    uint32_t bits;  // the size asked for; n has bits or bits - 1 bits
    mpz_t e;
    mpz_t n;
};

struct RSAPrivateKey {
    uint32_t bits;
    mpz_t n;
    mpz_t e;
    mpz_t d;  // e^-1 mod lcm(p - 1, q - 1)
    mpz_t u;  // p^-1 mod q
    mpz_t p;  // p < q
    mpz_t q;
};

// x = random integer in 0 .. 2^bits - 1 drawn from the pool, (bits + 7) / 8
// bytes, the first the most significant (bits >= 1). The hex text used for
// the conversion is wiped before release.
void rsa_random_bits(mpz_t x, RandomState* state, uint32_t bits);

// ret = probable prime of exactly bits bits (bits >= 2): the first one at or
// above a random odd starting point with its top bit set. Prints the progress
// trace on standard output and its retry messages on standard error; the
// scratch text of the conversion is wiped. Never fails.
void rsa_random_prime(mpz_t ret, RandomState* state, uint32_t bits);

// Fills both records (integers not yet created) with a new self-tested key
// pair of the given size, printing progress on standard output.
void rsa_generate_key(RSAPrivateKey* private_key, RSAPublicKey* public_key, RandomState* state, uint32_t bits);

// Runs a random value below n (drawn from state) through the private then
// the public operation, and through the public then the private one.
// Returns 1 when both give the value back; otherwise 0 after printing
// "**** private+public failed to decrypt.\n" or "**** public+private failed
// to decrypt.\n" on standard output.
int rsa_self_test(const RSAPrivateKey* private_key, const RSAPublicKey* public_key, RandomState* state);

// Brings a key pair made elsewhere (n, e, d, p, q set; u initialised) into
// this system's form: p and q exchanged if p > q, u = p^-1 mod q, bits =
// the bit length of n. Returns 1 when the values form a key: 1 < p < q,
// n = p * q, gcd(p, q) = 1, e >= 3, 0 < d < n and e * d = 1 modulo p - 1
// and modulo q - 1 (d itself is kept). Returns 0 otherwise; u is then
// unspecified and the record still needs rsa_clear_private_key.
int rsa_complete_private_key(RSAPrivateKey* key);

// The least share of the modulus's bits that each prime of a key must have,
// in percent. Generators make primes of half the size, give or take a bit;
// a prime far below half falls to the elliptic-curve method, whose cost
// depends on the size of the smallest factor and not on n.
inline constexpr uint32_t RSA_MIN_PRIME_PERCENT = 40;

// The fewest bits each prime of a key whose modulus has modulus_bits bits
// may have: RSA_MIN_PRIME_PERCENT of them, rounded up.
size_t rsa_min_prime_bits(size_t modulus_bits);

// 1 when p and q both have at least rsa_min_prime_bits(bits of n) bits, 0
// otherwise (a p or q of 0 has 0 bits). Only sizes are compared: whether
// n = p q is for the caller to check.
int rsa_primes_balanced(const mpz_t n, const mpz_t p, const mpz_t q);

// n, e, d, u from p < q; e is the smallest odd number from 2^ebits - 1 + 2 up
// that is coprime to (p - 1)(q - 1).
void rsa_derive_keys(mpz_t n, mpz_t e, mpz_t d, mpz_t u, const mpz_t p, const mpz_t q, uint32_t ebits);

// result = a^-1 mod m in 0 .. m - 1, for gcd(a, m) = 1.
void rsa_mod_inverse(mpz_t result, const mpz_t a, const mpz_t m);

// bits = 0 and the integers released.
void rsa_clear_private_key(RSAPrivateKey* key);
void rsa_clear_public_key(RSAPublicKey* key);

// out = in^e mod n; out may be in.
void rsa_public_encrypt(mpz_t out, const mpz_t in, const RSAPublicKey* key);

// out = in^d mod n by the Chinese remainder theorem; out may be in.
void rsa_private_decrypt(mpz_t out, const mpz_t in, const RSAPrivateKey* key);
