// Whether a private key made elsewhere (an import) may become a key file:
// it must be two primes of comparable size, and every value must fit the
// file's fields.
#pragma once

#include <cstdint>
#include <span>

#include "keyfile/stdkey.h"
#include "rsa/rsa.h"

// Moduli of the sizes the tool itself makes: a key of b bits has a modulus
// of b or b - 1 bits, so a key made with -b 512 may have 511.
inline constexpr uint32_t KEYFILE_IMPORT_MIN_MODULUS_BITS = 511;
inline constexpr uint32_t KEYFILE_IMPORT_MAX_MODULUS_BITS = 32768;
// Each prime has at least this many bits.
inline constexpr uint32_t KEYFILE_IMPORT_MIN_PRIME_BITS = 64;
// Rounds of mpz_probab_prime_p for each prime (GMP runs a Baillie-PSW test
// and then rounds - 24 Miller-Rabin rounds with random bases).
inline constexpr int KEYFILE_IMPORT_PRIME_ROUNDS = 25;

// Why a key cannot be stored, in the order the checks are made.
enum ImportCheck : int {
    IMPORT_STORABLE = 1,
    IMPORT_MODULUS_SIZE = 2,        // n has fewer than 511 or more than 32768 bits
    IMPORT_EXPONENT_TOO_LARGE = 3,  // e >= n
    IMPORT_VALUE_TOO_LARGE = 4,     // d, p or q has more bits than a key file field holds
    IMPORT_PRIME_TOO_SMALL = 5,     // p or q has fewer than 64 bits
    IMPORT_UNBALANCED = 6,          // p or q has fewer than 40 % of n's bits (rsa_primes_balanced)
    IMPORT_NOT_PRIME = 7,           // p or q is not a probable prime
};

// Checks n, e, d, p and q of key as an import gives them (p and q in either
// order; u and bits are not looked at), before the key is completed and
// self-tested and before anything is written. Cheap checks come first; the
// prime tests last. That the values agree with each other (n = p q, e d = 1
// modulo p - 1 and q - 1) is rsa_complete_private_key's check.
ImportCheck keyfile_check_importable(const RSAPrivateKey* key);

// Reads the private key an import is given, by its content: a PEM private
// key (stdkey_import_private), a PKCS#12 bundle's key (stdkey_import_pkcs12,
// passphrase as the bundle's) or a private RSA JWK (its d, p and q; a set
// must hold exactly one). Outcomes and key as stdkey_import_private gives
// them: a JWK of another kty is STDKEY_NOT_RSA, a public JWK or a set of
// several private keys STDKEY_NOT_A_KEY.
StdkeyImport keyfile_import_private(std::span<const uint8_t> bytes, const char* passphrase, RSAPrivateKey* key,
                                    StdkeyError* error);
