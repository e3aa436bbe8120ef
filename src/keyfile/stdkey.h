// RSA keys in the standard encodings other key tools read: the public key as
// a DER or PEM SubjectPublicKeyInfo and its SHA-256, the private key as
// PKCS#8 PEM (encrypted or not), and PEM private keys read back into a key
// record. This module is the only user of libcrypto; callers see GMP
// integers and byte strings.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keyfile/buffer.h"
#include "rsa/rsa.h"

inline constexpr size_t STDKEY_SHA256_SIZE = 32;

// Encryption of a protected PKCS#8 export: PBES2 with PBKDF2-HMAC-SHA256
// over this many iterations and a fresh random salt of this many bytes,
// AES-256-CBC with a fresh random IV. Every PKCS#8 reader opens it.
inline constexpr int STDKEY_PBKDF2_ITERATIONS = 600000;
inline constexpr int STDKEY_SALT_SIZE = 16;

// The most PBKDF2 (or older PBE) iterations an imported PKCS#8 key may ask
// for. A count is read before anything is derived, so that a file cannot
// keep the tool busy for minutes (2^31 - 1 iterations take about 9); this
// cap is 16 times what we write ourselves, and above what other tools use.
inline constexpr int64_t STDKEY_MAX_PBKDF2_ITERATIONS = 10000000;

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
    STDKEY_TOO_MANY_ITERATIONS = 7,  // encrypted with more than STDKEY_MAX_PBKDF2_ITERATIONS (a bundle:
                                     // STDKEY_MAX_PKCS12_ITERATIONS), or a count out of range; error set
    STDKEY_SCRYPT_MEMORY = 8,     // encrypted under scrypt parameters that need more memory than
                                  // libcrypto allows (not a wrong passphrase); error set
};

// Reads a PEM private key (PKCS#8, encrypted or not, or PKCS#1 "RSA PRIVATE
// KEY", plain or encrypted) from pem. passphrase opens an encrypted one; a
// null passphrase makes an encrypted key STDKEY_NEEDS_PASSPHRASE, so that
// the caller asks only when it has to. An encrypted PKCS#8 key whose
// iteration count is over the cap is STDKEY_TOO_MANY_ITERATIONS whether a
// passphrase is given or not, before anything is derived (and before the
// caller would ask for the passphrase). On STDKEY_IMPORTED, key->n, e, d, p
// and q are initialised and set as stored (q may be the smaller prime);
// key->u is initialised to 0 and key->bits is 0: the caller completes the
// record (rsa_complete_private_key) and clears it. On any other outcome no
// integer of key is initialised. Intermediate copies of the secret values
// are cleared.
StdkeyImport stdkey_import_private(std::span<const uint8_t> pem, const char* passphrase, RSAPrivateKey* key,
                                   StdkeyError* error);

// What one standard structure (a PEM block, a DER file) gave.
enum class StdkeyBlockRead {
    key,         // a public RSA key (RSA-PSS included; and, from a private key, its values)
    encrypted,   // an encrypted private key: nothing can be read without its passphrase
    not_rsa,     // a key or certificate of another type (EC, Ed25519, ...)
    unreadable,  // a label this reader takes, or a structure it knows, that does not decode
    not_a_key,   // a label that holds no key (a parameter block, ...), or bytes that
                 // are none of the structures
};

// The standard structures a key is read from, as DER or as the body of a
// PEM block.
enum class StdkeyStructure : uint8_t {
    certificate,        // X.509 certificate
    public_info,        // SubjectPublicKeyInfo
    rsa_public,         // PKCS#1 RSAPublicKey
    private_info,       // PKCS#8 PrivateKeyInfo, unencrypted
    rsa_private,        // PKCS#1 RSAPrivateKey, unencrypted
    encrypted_private,  // PKCS#8 EncryptedPrivateKeyInfo
    trusted_certificate,  // X.509 certificate followed by its trust settings
    request,            // PKCS#10 certificate request: the key it asks a certificate for
    other_labelled,     // a key in the form of an algorithm its label names: EC, DSA, SM2
    bundle,             // PKCS#7 or CMS: the certificates it carries, each read on its own
};

// Who a certificate names and until when it holds, for reports that must
// tell which certificate to replace. Empty strings for a request (subject
// alone is set) and for keys that come from no certificate.
struct StdkeyCertificate {
    std::string subject;    // one line, RFC 2253
    std::string issuer;     // one line, RFC 2253
    std::string serial;     // lower-case hex, "-" first when negative
    std::string not_after;  // "YYYY-MM-DDTHH:MM:SSZ"
};

// Room for the note on a key's algorithm, its closing NUL included.
inline constexpr size_t STDKEY_NOTE_SIZE = 64;

// A key read from a standard structure (StdkeyBlockRead::key).
struct StdkeyFound {
    RSAPublicKey key;              // n and e, initialised; bits is the bit length of n
    RSAPrivateKey private_values;  // initialised only when has_private (u is 0, bits 0)
    bool has_private;
    // Empty for a plain RSA key. For an RSA-PSS key, "RSA-PSS" when it is
    // not bound to parameters, else "RSA-PSS <digest> mgf1-<digest> salt
    // <bytes>" (e.g. "RSA-PSS sha256 mgf1-sha256 salt 32").
    char algorithm_note[STDKEY_NOTE_SIZE];
    bool has_certificate;           // the key comes from a certificate or a request
    StdkeyCertificate certificate;  // set when has_certificate
};

// Clears what a key read left initialised in found.
void stdkey_found_clear(StdkeyFound* found);

// The size of the DER element at the start of bytes (header and content),
// when it is a whole, well-formed definite-length element within bytes; 0
// otherwise. Reads the header alone.
size_t stdkey_der_element_size(std::span<const uint8_t> bytes);

// Reads der as one structure, which must span all of der. No passphrase is
// ever asked. On key, found->key is initialised (the caller clears found
// with stdkey_found_clear); from a private structure, when want_private,
// found->private_values is filled as stdkey_import_private fills it and
// found->has_private set (a key with more than two primes gives its public
// part alone). On any other outcome nothing is initialised; error is set
// for unreadable. not_a_key: der is not that structure.
StdkeyBlockRead stdkey_read_der(StdkeyStructure structure, std::span<const uint8_t> der, bool want_private,
                                StdkeyFound* found, StdkeyError* error);

// Reads a whole DER file of one structure: tries the structures in the
// order certificate, SubjectPublicKeyInfo, PKCS#1 public key, PKCS#8,
// PKCS#1 private key, encrypted PKCS#8, certificate request, and takes the first that decodes
// all of der (even if the key in it is not RSA) into *structure, with the
// outcome stdkey_read_der gives for it. not_a_key when none does.
StdkeyBlockRead stdkey_read_der_any(std::span<const uint8_t> der, bool want_private, StdkeyStructure* structure,
                                    StdkeyFound* found, StdkeyError* error);

// The structure a PEM block of this label holds: "CERTIFICATE" (also "X509
// CERTIFICATE"), "TRUSTED CERTIFICATE", "CERTIFICATE REQUEST" (also "NEW
// CERTIFICATE REQUEST"), "PUBLIC KEY", "RSA PUBLIC KEY", "PRIVATE KEY",
// "RSA PRIVATE KEY", "ENCRYPTED PRIVATE KEY", "EC PRIVATE KEY", "ECDSA
// PUBLIC KEY", "DSA PRIVATE KEY", "DSA PUBLIC KEY", "SM2 PRIVATE KEY",
// "PKCS7" (also "PKCS #7 SIGNED DATA") and "CMS". 1, or 0 for a label that
// holds no key.
int stdkey_pem_structure(std::string_view label, StdkeyStructure* structure);

// What to say of a PEM block of domain parameters of this label, e.g. "DH
// parameters, not a key" for "DH PARAMETERS"; null for any other label.
const char* stdkey_pem_parameters(std::string_view label);

// Called with each certificate of a bundle in turn, with what it gave (as
// stdkey_read_der gives it; on key, the call clears found).
using StdkeyEach = std::function<void(StdkeyBlockRead read, StdkeyFound* found)>;

// Reads der as a PKCS#7 or CMS structure and calls each for every
// certificate it carries, in order. Returns the number of certificates, or
// -1 when der is no such structure (each is then never called).
int stdkey_read_bundle(std::span<const uint8_t> der, const StdkeyEach& each);

// Reads a PEM block of a bundle label ("PKCS7", "CMS") as stdkey_read_bundle
// does. Returns the number of certificates, or -1 when the block does not
// decode.
int stdkey_read_pem_bundle(std::span<const uint8_t> text, const StdkeyEach& each);

// Reads the key in one PEM block, given its label (the text between
// "-----BEGIN " and "-----") and its text from the BEGIN line to the END
// line: read as the structure its label names (stdkey_pem_structure; an
// "RSA PRIVATE KEY" may be encrypted under PEM headers); other labels are
// not_a_key. The base64 is decoded first, so that an empty or damaged
// block costs no key decoder. Outcomes and found as stdkey_read_der.
StdkeyBlockRead stdkey_read_pem_block(std::string_view label, std::span<const uint8_t> text, bool want_private,
                                      StdkeyFound* found, StdkeyError* error);

// bytes in standard base64 with padding, as one line without a line end.
std::string stdkey_base64(std::span<const uint8_t> bytes);

// text in base64 (standard alphabet, or the URL-safe one when url), with
// or without its padding, decoded into *out (replaced). 1, or 0 when text
// holds a character outside the alphabet, is cut short in a way no encoder
// writes, or is empty.
int stdkey_base64_decode(std::string_view text, bool url, std::vector<uint8_t>* out);

inline constexpr size_t STDKEY_SHA1_SIZE = 20;

// SHA-1 and SHA-256 of bytes, for the identifiers other formats give their
// keys. 1, or 0 when libcrypto fails.
int stdkey_sha1(std::span<const uint8_t> bytes, uint8_t digest[STDKEY_SHA1_SIZE]);
int stdkey_sha256(std::span<const uint8_t> bytes, uint8_t digest[STDKEY_SHA256_SIZE]);

// SHA-256 of bytes given piece by piece, for what is too large to hold at
// once (a range of a large file). A caller that can do without libcrypto
// asks libcrypto_loader_open first.
class StdkeySha256Stream {
public:
    StdkeySha256Stream();
    ~StdkeySha256Stream();
    StdkeySha256Stream(const StdkeySha256Stream&) = delete;
    StdkeySha256Stream& operator=(const StdkeySha256Stream&) = delete;

    void add(std::span<const uint8_t> bytes);
    // The digest of every piece added. 1, or 0 when libcrypto failed on the
    // way (then or before).
    int finish(uint8_t digest[STDKEY_SHA256_SIZE]);

private:
    struct evp_md_ctx_st* context_;
    bool failed_;
};

// A PKCS#12 bundle is refused before anything is derived when its counts
// (the integrity code's, each encrypted safe's, each shrouded key's, those
// inside an encrypted safe included) come to more than this together. The
// tools that write bundles use 2048 to 10000 a count (a bundle of many
// keys has one count a key); three counts of 600000, the most advised for
// PBKDF2, fit twice over. A read may derive a count several times (the
// passphrase given and none, the integrity code checked again, an older
// scheme's key and IV apart): a hostile bundle just under the cap takes 1
// to 3.5 s to refuse, where one count of 2^31 - 1 took hours, and many
// small counts cannot add up to that either.
inline constexpr int64_t STDKEY_MAX_PKCS12_ITERATIONS = 4000000;
// Why, as the readers say it.
inline constexpr const char STDKEY_PKCS12_TOO_MANY_ITERATIONS_TEXT[] =
    "PKCS#12 bundle whose encryption asks for more than 4000000 iterations";
static_assert(STDKEY_MAX_PKCS12_ITERATIONS == 4000000, "the text above gives the cap");
inline constexpr int STDKEY_PKCS12_TOO_MANY_ITERATIONS = -2;

// Reads der as a PKCS#12 bundle and calls each for its private key and
// then for every certificate, in the order the bundle holds them (on key,
// the call clears found). The bundle is opened with passphrase when one is
// given (not null), else, or when that one does not open it, without one
// (none, or the empty one): a run's one passphrase opens the bundles made
// under it and leaves the others as they were. A bundle that neither opens
// is one call with encrypted. Returns the number of calls, or -1 when der
// is no PKCS#12 structure, or STDKEY_PKCS12_TOO_MANY_ITERATIONS for a
// bundle refused for its counts (each is then never called).
int stdkey_read_pkcs12(std::span<const uint8_t> der, const char* passphrase, const StdkeyEach& each);

// Reads the private key of a DER PKCS#12 bundle as stdkey_import_private
// reads a PEM one: opened with passphrase when given, else (or when that
// does not open it) without one. STDKEY_NOT_A_KEY when der is no bundle or
// the bundle holds no key; a bundle under a passphrase is
// STDKEY_NEEDS_PASSPHRASE without one, STDKEY_BAD_PASSPHRASE when the one
// given does not open it; one that does not open otherwise is
// STDKEY_FAILED; one refused for its counts is STDKEY_TOO_MANY_ITERATIONS
// (error set) before any of that is tried (the keys inside an encrypted
// safe count once the passphrase given, or none, opens it). key as
// stdkey_import_private fills it.
StdkeyImport stdkey_import_pkcs12(std::span<const uint8_t> der, const char* passphrase, RSAPrivateKey* key,
                                  StdkeyError* error);
