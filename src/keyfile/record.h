// What the readers of record and packet formats (JWK, DKIM, DNSKEY,
// OpenPGP) find, before it becomes a key entry: the key's numbers as the
// format stores them (big-endian bytes), or DER to decode, or why the place
// gives no key. Kept apart from the standard encodings so that these small
// readers need nothing but bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/wipe.h"

// Bytes that held part of a private key: wiped when they go.
struct SecretBytes {
    std::vector<uint8_t> bytes;
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(); }
    void wipe()
    {
        secure_wipe(bytes.data(), bytes.capacity());
        bytes.clear();
    }
};

enum class RecordKind : uint8_t {
    rsa,              // n and e (and, for a private key, d, p, q) are set
    rsa_der,          // der holds a SubjectPublicKeyInfo or a PKCS#1 RSAPublicKey
    other_algorithm,  // a key of another algorithm
    revoked,          // a record that says its key is withdrawn: no key
    damaged,          // a place that should hold a key and does not decode
};

struct RecordKey {
    RecordKind kind = RecordKind::damaged;
    uint32_t line = 0;   // where the record begins (for binary data, the number of the key in it)
    std::string part;    // which key of several a place holds ("keys[2]", "key id ..."), or empty
    const char* problem = nullptr;  // for damaged and revoked: why there is no key
    std::vector<uint8_t> n;
    std::vector<uint8_t> e;
    std::vector<uint8_t> der;
    bool has_private = false;  // d, p and q are set
    SecretBytes d;
    SecretBytes p;
    SecretBytes q;
};

using RecordVisit = std::function<void(const RecordKey&)>;
