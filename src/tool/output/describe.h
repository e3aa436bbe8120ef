// How a public key is shown: the public key line of the ".pub" file and the
// fingerprint line that -l prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "keyfile/stdkey.h"
#include "rsa/rsa.h"

// The public key line: the record's bits ("%d "), e and n in decimal
// separated by one space, then " " and the comment and "\n".
std::string describe_public_line(const RSAPublicKey& key, const char* comment);

// The SHA-256 of a key's DER SubjectPublicKeyInfo, and the bit length of
// its modulus (which may be one less than the bits a key file stores).
struct Fingerprint {
    size_t modulus_bits = 0;
    uint8_t digest[STDKEY_SHA256_SIZE] = {};
};

// Returns 1 with *fingerprint set, or 0 with error set.
int describe_fingerprint(const RSAPublicKey& key, Fingerprint* fingerprint, StdkeyError* error);

// The digest in lower-case hexadecimal, and in base64 with padding.
std::string fingerprint_hex(const Fingerprint& fingerprint);
std::string fingerprint_base64(const Fingerprint& fingerprint);

// "<modulus bits> sha256:<hex> <label>\n", the line -l prints.
std::string fingerprint_line(const Fingerprint& fingerprint, const std::string& label);
