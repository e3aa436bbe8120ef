// RSA keys in the standard encodings other key tools read: the public key as
// a DER or PEM SubjectPublicKeyInfo and its SHA-256, the private key as
// PKCS#8 PEM (encrypted or not), and PEM private keys read back into a key
// record. This module is the only user of libcrypto; callers see GMP
// integers and byte strings.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "keyfile/buffer.h"
#include "rsa/rsa.h"

inline constexpr size_t STDKEY_SHA256_SIZE = 32;

// Encryption of a protected PKCS#8 export: PBES2 with PBKDF2-HMAC-SHA256
// over this many iterations and a fresh random salt of this many bytes,
// AES-256-CBC with a fresh random IV. Every PKCS#8 reader opens it.
inline constexpr int STDKEY_PBKDF2_ITERATIONS = 600000;
inline constexpr int STDKEY_SALT_SIZE = 16;

// Why a call failed: what was being done and libcrypto's reason, as one
// line without a full stop, e.g. "encoding the key: unsupported".
struct StdkeyError {
    char text[256];
};

// The DER SubjectPublicKeyInfo of the public key (n, e), appended to out.
// Returns 1, or 0 with error set.
int stdkey_public_der(const mpz_t n, const mpz_t e, Buffer* out, StdkeyError* error);

// SHA-256 of the DER SubjectPublicKeyInfo of (n, e). Returns 1, or 0 with
// error set.
int stdkey_fingerprint(const mpz_t n, const mpz_t e, uint8_t digest[STDKEY_SHA256_SIZE], StdkeyError* error);

// The public key (n, e) as a PEM "PUBLIC KEY", appended to out. Returns 1,
// or 0 with error set.
int stdkey_public_pem(const mpz_t n, const mpz_t e, Buffer* out, StdkeyError* error);

// The private key as PKCS#8 PEM, appended to out: "ENCRYPTED PRIVATE KEY"
// under passphrase (see STDKEY_PBKDF2_ITERATIONS), or "PRIVATE KEY" for an
// empty passphrase. The larger prime is stored first, so u is the stored
// coefficient. Returns 1, or 0 with error set and nothing appended. Every
// copy of the secret values made on the way is cleared.
int stdkey_private_pkcs8(const RSAPrivateKey* key, const char* passphrase, Buffer* out, StdkeyError* error);

// Outcomes of stdkey_import_private.
enum StdkeyImport : int {
    STDKEY_IMPORTED = 1,
    STDKEY_NOT_A_KEY = 0,         // no PEM private key in the data
    STDKEY_NEEDS_PASSPHRASE = 2,  // encrypted, and no passphrase was given
    STDKEY_BAD_PASSPHRASE = 3,    // encrypted, and the passphrase does not open it
    STDKEY_NOT_RSA = 4,           // a private key of another type (RSA-PSS included)
    STDKEY_MULTI_PRIME = 5,       // an RSA key with more than two primes
    STDKEY_FAILED = 6,            // libcrypto failed otherwise; error set
};

// Reads a PEM private key (PKCS#8, encrypted or not, or PKCS#1 "RSA PRIVATE
// KEY", plain or encrypted) from pem. passphrase opens an encrypted one; a
// null passphrase makes an encrypted key STDKEY_NEEDS_PASSPHRASE, so that
// the caller asks only when it has to. On STDKEY_IMPORTED, key->n, e, d, p
// and q are initialised and set as stored (q may be the smaller prime);
// key->u is initialised to 0 and key->bits is 0: the caller completes the
// record (rsa_complete_private_key) and clears it. On any other outcome no
// integer of key is initialised. Intermediate copies of the secret values
// are cleared.
StdkeyImport stdkey_import_private(std::span<const uint8_t> pem, const char* passphrase, RSAPrivateKey* key,
                                   StdkeyError* error);
