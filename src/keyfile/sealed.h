// The sealed private part: what follows the clear part of a key file stored
// with cipher number 6. A slow, memory-hard scrypt of the passphrase and a
// random salt keys AES-256-GCM, which seals d, u, p, q with every byte
// before them (the clear part and the scrypt header) as associated data: a
// guess costs an attacker one scrypt, no table serves two files, and a
// changed modulus, exponent or comment makes a file that no longer opens.
//
// Layout after the comment (integers big-endian):
//   1 byte   KDF identifier, 1 = scrypt
//   1 byte   log2 of scrypt's N
//   4 bytes  scrypt's r
//   4 bytes  scrypt's p
//   1 byte   salt length (16 to 64)
//   salt
//   12 bytes GCM nonce
//   4 bytes  length L of the sealed values
//   L bytes  d, u, p, q encrypted (each: 2 bytes of bit count, then its bytes)
//   16 bytes GCM tag, the end of the file
// libcrypto is reached through libcrypto_loader.h, so only a run that seals
// or opens such a file loads it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keyfile/buffer.h"
#include "random/randoms.h"
#include "rsa/rsa.h"

inline constexpr int SEALED_CIPHER = 6;
inline constexpr uint8_t SEALED_KDF_SCRYPT = 1;
inline constexpr uint32_t SEALED_SALT_BYTES = 16;  // what a writer draws
inline constexpr uint32_t SEALED_SALT_MAX_BYTES = 64;
inline constexpr uint32_t SEALED_NONCE_BYTES = 12;
inline constexpr uint32_t SEALED_TAG_BYTES = 16;

// scrypt's cost: N = 2^log2_n, block size r, parallelism p.
struct SealedParams {
    uint32_t log2_n;
    uint32_t r;
    uint32_t p;
};

// What a new key gets: 256 MiB, about 0.6 s on one core (N = 2^17 took
// 0.3 s, 2^16 0.14 s on the machine it was chosen on).
inline constexpr SealedParams SEALED_DEFAULT_PARAMS{18, 8, 1};
// Below 2^14 (16 MiB at r = 8, about 24 ms) a key is still written, but
// the caller warns: there a guess costs too little to slow an attacker.
inline constexpr uint32_t SEALED_LOG2_N_FLOOR = 14;

// Whether a reader runs scrypt with these parameters at all: log2 N 1 to
// 20, r 1 to 32, p 1 to 16, memory 128 r N at most 1 GiB and work N r p
// at most 2^23 (four times the default's, under three seconds). Anything
// more in a file is refused before any work, so a crafted file cannot take
// minutes or gigabytes.
bool sealed_params_in_bound(const SealedParams& params);

// The parameters for a cost given as log2 N (r = 8, p = 1). Returns 0 when
// that is out of bound; 1 otherwise, with *weak set when log2_n is below
// SEALED_LOG2_N_FLOOR (the key is then easy to guess at offline).
int sealed_params_for_cost(uint32_t log2_n, SealedParams* params, bool* weak);

// The random inputs of one sealing, drawn by the writer (fixed by tests).
struct SealedNonces {
    uint8_t salt[SEALED_SALT_BYTES];
    uint8_t nonce[SEALED_NONCE_BYTES];
};

void sealed_draw_nonces(RandomState* state, SealedNonces* nonces);

enum class SealedResult {
    ok,
    wrong_passphrase,  // the tag does not match: a wrong passphrase or a changed file
    damaged,           // not a sealed part this reader knows how to read
    too_costly,        // parameters out of bound; nothing was derived
    no_libcrypto,      // the library could not be loaded
    failed,            // libcrypto refused (out of memory, for one)
};

// Appends the sealed part for key to image, which holds the clear part of
// the file already (magic to comment, with cipher number SEALED_CIPHER).
// The derived key and the plain values are wiped. Returns ok, too_costly,
// no_libcrypto or failed (image is then as it was given).
SealedResult sealed_seal(Buffer* image, std::string_view passphrase, const RSAPrivateKey* key,
                         const SealedParams& params, const SealedNonces& nonces);

// Opens the sealed part of a whole key file whose clear part ends at
// sealed_at. On ok, d, u, p, q of key are initialised (the caller clears
// them); on every other result nothing is. The derived key and the plain
// values are wiped on every path; parameters out of bound are refused
// before anything is allocated.
SealedResult sealed_open(std::span<const uint8_t> file, size_t sealed_at, std::string_view passphrase,
                         RSAPrivateKey* key);

// The parameters a sealed part names, read without deriving anything (for
// a caller that says what opening will cost, or re-seals at the same cost).
// Returns 0 when the header is not whole or names another KDF.
int sealed_read_params(std::span<const uint8_t> file, size_t sealed_at, SealedParams* params);
