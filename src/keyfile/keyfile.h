// The private key file: magic, cipher number, bits, n, e and comment in the
// clear, then d, u, p, q behind four check bytes, encrypted under the MD5 of
// the passphrase.
#pragma once

#include <cstdint>

#include "random/randoms.h"
#include "rsa/rsa.h"

inline constexpr uint32_t KEYFILE_MAX_SIZE = 32000;

// Writes the key under passphrase (empty: cipher 0, else 1), drawing two
// check bytes from state. The file ends with mode 0600 and replaces any old
// one only once written whole. Returns 1 on success; 0 with errno set, the
// old file left as it was.
int keyfile_save_private(const char* filename, const char* passphrase, const RSAPrivateKey* key,
                         const char* comment, RandomState* state);

// Reads and decrypts a key file. Returns 1 with every field of key set (the
// caller clears it) and, when comment_return is not null, the comment as a
// new allocation (xfree). Returns 0 when the file is unreadable, not a key
// file or the passphrase is wrong; nothing is then left to release.
int keyfile_load_private(const char* filename, const char* passphrase, RSAPrivateKey* key,
                         char** comment_return);

// Reads the clear part only: bits, n, e and, when comment_return is not
// null, the comment. Returns 1 on success, 0 (nothing initialised) otherwise.
int keyfile_load_public(const char* filename, RSAPublicKey* key, char** comment_return);
