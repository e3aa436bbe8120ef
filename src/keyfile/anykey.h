// Every public key a file holds, whatever its encoding, read without a
// passphrase (but for PKCS#12 bundles, which one given opens): a key file of this tool (its clear part), public key lines
// (one key per line), PEM blocks (public keys, unencrypted private keys,
// certificates), DER (one public key, unencrypted private key or
// certificate, a chain of certificates one after the other, a PKCS#12
// bundle), JWK objects and sets, DKIM and DNSKEY records, OpenPGP keys
// (binary or armored) and files of one base64 certificate a line. The form
// is told by content, never by the file's name. RSA-PSS keys are read as
// RSA keys. The listing and auditing commands read their
// inputs here. Reading takes time linear in the size of the input, however
// it is made.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "rsa/rsa.h"

enum class AnykeyFormat : uint8_t {
    key_file,         // this tool's private key file
    public_line,      // "bits e n comment", as the ".pub" file holds it
    pem_public,       // PEM "PUBLIC KEY" (SubjectPublicKeyInfo)
    pem_rsa_public,   // PEM "RSA PUBLIC KEY"
    pem_private,      // PEM "PRIVATE KEY" (PKCS#8)
    pem_rsa_private,  // PEM "RSA PRIVATE KEY"
    certificate,      // PEM "CERTIFICATE" (X.509)
    der_public,       // DER SubjectPublicKeyInfo
    der_rsa_public,   // DER PKCS#1 RSAPublicKey
    der_private,      // DER PKCS#8 PrivateKeyInfo (or EncryptedPrivateKeyInfo)
    der_rsa_private,  // DER PKCS#1 RSAPrivateKey
    der_certificate,  // DER X.509 certificate, alone or one of a chain
    pem_request,      // PEM "CERTIFICATE REQUEST" (PKCS#10): the key it asks a certificate for
    der_request,      // DER PKCS#10 certificate request
    pem_bundle,       // PEM "PKCS7" or "CMS": one of the certificates it carries
    der_bundle,       // DER PKCS#7 or CMS: one of the certificates it carries
    pkcs12,           // DER PKCS#12 (without a passphrase, or under the one given): its private key or one
                      // of its certificates
    jwk,              // JSON Web Key, alone or one of a set
    dkim,             // DKIM TXT record (bare tag list or zone-file record)
    dnskey,           // DNSSEC DNSKEY record in zone-file form
    openpgp,          // OpenPGP key or subkey packet, binary or armored
    certificate_line, // one base64 DER certificate a line (certificate-transparency dumps)
};

// What an entry is: a key, or why it gives none.
enum class AnykeyKind : uint8_t {
    key,
    damaged,          // a place that should hold a key and does not decode
    encrypted,        // an encrypted private key, not read without its passphrase
    other_algorithm,  // a key (or certificate, request) of another algorithm: EC, Ed25519, DSA, ...
    not_key,          // a structure that holds no key, named (DH parameters, ...)
};

// Who a certificate names, for a key that comes from one (for a request,
// the subject alone); see StdkeyCertificate.
struct AnykeyCertificate {
    std::string_view subject;
    std::string_view issuer;
    std::string_view serial;
    std::string_view not_after;
};

// How strictly text and bare structures are taken for keys. A file named
// on purpose is read as keys, and what does not parse is said; in a walk
// over a tree, only what is plausibly a key is one, so that text with
// numbers in it (tables, hex dumps, notes) and other structures of two
// integers are left alone.
enum class AnykeyReading : uint8_t { named, in_walk };

// The least modulus a public key line or bare RSA public key found in a
// walk may have.
inline constexpr uint32_t ANYKEY_WALK_MIN_BITS = 256;

// A short lower-case name of the format, for listings: "keyfile", "pub",
// "pem-public", "pem-rsa-public", "pem-private", "pem-rsa-private",
// "certificate", "der-public", "der-rsa-public", "der-private",
// "der-rsa-private", "der-certificate", "pem-request", "der-request",
// "pem-pkcs7", "der-pkcs7", "pkcs12", "jwk", "dkim", "dnskey", "openpgp",
// "certificate-line".
const char* anykey_format_name(AnykeyFormat format);

// One entry found in a file: a key, or the reason why a place that should
// hold one does not give it. Everything it points to lives only during the
// call that hands it over.
struct AnykeyEntry {
    AnykeyFormat format;
    uint32_t line;        // line of the file where the entry begins (1 for a key file); for
                          // DER, the number of the structure in the file (1, 2, ... in a chain)
    const char* problem;  // null for a key; else why it gave none, e.g. "encrypted private key"
    const RSAPublicKey* key;          // the key (bits as stored; for PEM, the bit length of n)
    const char* comment;              // the stored comment, or null where the format has none
    const RSAPrivateKey* private_values;  // d, p, q of an unencrypted private key (u unset), or null
    // For an RSA-PSS key, a short note of its parameters for listings:
    // "RSA-PSS" when bound to none, else e.g. "RSA-PSS sha256 mgf1-sha256
    // salt 32". Null for a plain RSA key.
    const char* algorithm_note;
    AnykeyKind kind;                       // key when problem is null
    const AnykeyCertificate* certificate;  // of the certificate or request the key is in, or null
    // Which of the keys at this line the entry is, where a place holds
    // several: "keys[2]" in a JWK set, "key id <fingerprint>" for an
    // OpenPGP key or subkey. Null for the others.
    const char* part;
};

using AnykeyVisit = std::function<void(const AnykeyEntry&)>;

// Calls visit for every entry of bytes, in the order of the file: a key
// file gives one; public key lines one per line (empty lines and lines
// beginning with '#' are skipped); PEM text one per block with a key label,
// one per certificate of a PKCS#7 or CMS block, and one not_key entry per
// block of domain parameters (a block left open by the next BEGIN line or
// the end of the file is damaged); a DER file one, or one per certificate
// of a chain or bundle (a chain whose later part does not decode gives a
// damaged entry there and ends). A bare RSA public key whose exponent is
// even or below 3 is no RSA key but two integers of something else: a
// not_key entry ("DH parameters" when they look like them).
// In a walk (reading in_walk), a public key line is one only when its bits
// field is within one of n's size, n has at least ANYKEY_WALK_MIN_BITS
// bits and e is odd and at least 3: a file of text with no such line holds
// no key (0), and in one that has some, the other lines are damaged
// entries. A bare RSA public key needs ANYKEY_WALK_MIN_BITS bits there
// too, and one that is not plausible is left out (no entry).
// Returns the number of entries visited; 0 when bytes hold nothing that
// looks like a key (the caller reports the file as not a key file). A key
// file whose clear part is damaged is one entry with a problem, never a
// fatal end. passphrase, when not null, opens a PKCS#12 bundle made under
// it (its key and certificates); a bundle it does not open is read as
// without it, and one under a passphrase is then an encrypted entry.
uint32_t anykey_read_all(std::span<const uint8_t> bytes, const AnykeyVisit& visit,
                         AnykeyReading reading = AnykeyReading::named, const char* passphrase = nullptr);
