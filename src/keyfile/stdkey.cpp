// see stdkey.h
#include "keyfile/stdkey.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/secret_integer.h"
#include "support/wipe.h"

namespace {

// Owners that hand a libcrypto object back to its own free routine on every
// path.
template <auto Free>
struct Freer {
    template <typename T>
    void operator()(T* object) const
    {
        Free(object);
    }
};

using KeyGuard = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using KeyContextGuard = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX_free>>;
using ParamBuilderGuard = std::unique_ptr<OSSL_PARAM_BLD, Freer<OSSL_PARAM_BLD_free>>;
using ParamsGuard = std::unique_ptr<OSSL_PARAM, Freer<OSSL_PARAM_free>>;
using EncoderGuard = std::unique_ptr<OSSL_ENCODER_CTX, Freer<OSSL_ENCODER_CTX_free>>;
using DecoderGuard = std::unique_ptr<OSSL_DECODER_CTX, Freer<OSSL_DECODER_CTX_free>>;
using BioGuard = std::unique_ptr<BIO, Freer<BIO_free_all>>;
using KeyInfoGuard = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Freer<PKCS8_PRIV_KEY_INFO_free>>;
using AlgorithmGuard = std::unique_ptr<X509_ALGOR, Freer<X509_ALGOR_free>>;
using SealedGuard = std::unique_ptr<X509_SIG, Freer<X509_SIG_free>>;
using Pbes2Guard = std::unique_ptr<PBE2PARAM, Freer<PBE2PARAM_free>>;
using Pbkdf2Guard = std::unique_ptr<PBKDF2PARAM, Freer<PBKDF2PARAM_free>>;
using PbeGuard = std::unique_ptr<PBEPARAM, Freer<PBEPARAM_free>>;
// Numbers that may be secret: cleared before their memory is released.
using NumberGuard = std::unique_ptr<BIGNUM, Freer<BN_clear_free>>;

// Bytes that libcrypto allocated and that may hold a secret.
class ClearedBytes {
public:
    ClearedBytes() = default;
    ~ClearedBytes() { OPENSSL_clear_free(data, size); }
    ClearedBytes(const ClearedBytes&) = delete;
    ClearedBytes& operator=(const ClearedBytes&) = delete;
    unsigned char* data = nullptr;
    size_t size = 0;
};

// Fills error with step and the reason of libcrypto's latest error, and
// empties libcrypto's error queue so that nothing stale is reported later.
int fail(StdkeyError* error, const char* step)
{
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    std::snprintf(error->text, sizeof error->text, "%s: %s", step, reason != nullptr ? reason : "unknown reason");
    ERR_clear_error();
    return 0;
}

// value as a libcrypto number in memory that is cleared when it is freed;
// null when libcrypto cannot allocate it. The byte copy is wiped.
BIGNUM* number_from_mpz(mpz_srcptr value)
{
    std::vector<uint8_t> bytes((mpz_sizeinbase(value, 2) + 7) / 8 + 1);
    size_t count = 0;
    mpz_export(bytes.data(), &count, 1, 1, 1, 0, value);
    BIGNUM* number = BN_secure_new();
    if (number != nullptr && BN_bin2bn(bytes.data(), static_cast<int>(count), number) == nullptr) {
        BN_clear_free(number);
        number = nullptr;
    }
    secure_wipe(bytes.data(), bytes.size());
    return number;
}

// value = number; the byte copy is wiped.
void mpz_from_number(mpz_ptr value, const BIGNUM* number)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(number)) + 1);
    const int size = BN_bn2bin(number, bytes.data());
    mpz_import(value, static_cast<size_t>(size), 1, 1, 1, 0, bytes.data());
    secure_wipe(bytes.data(), bytes.size());
}

// One named value of a key, as libcrypto's parameter names it.
struct NamedValue {
    const char* name;
    mpz_srcptr value;
};

// An RSA key made from values; selection says whether it is the public key
// alone or the whole pair. Null with error set on failure.
EVP_PKEY* key_from_values(std::span<const NamedValue> values, int selection, StdkeyError* error)
{
    const char* const step = "building the key";
    ParamBuilderGuard builder(OSSL_PARAM_BLD_new());
    if (!builder) {
        fail(error, step);
        return nullptr;
    }
    // The builder refers to the numbers until the parameters are made.
    std::vector<NumberGuard> numbers;
    for (const NamedValue& named : values) {
        numbers.emplace_back(number_from_mpz(named.value));
        if (!numbers.back() || !OSSL_PARAM_BLD_push_BN(builder.get(), named.name, numbers.back().get())) {
            fail(error, step);
            return nullptr;
        }
    }
    // Secure numbers go to a block that OSSL_PARAM_free clears.
    ParamsGuard params(OSSL_PARAM_BLD_to_param(builder.get()));
    KeyContextGuard context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &key, selection, params.get()) <= 0) {
        fail(error, step);
        return nullptr;
    }
    return key;
}

EVP_PKEY* public_key_from(const mpz_t n, const mpz_t e, StdkeyError* error)
{
    const NamedValue values[] = {{OSSL_PKEY_PARAM_RSA_N, n}, {OSSL_PKEY_PARAM_RSA_E, e}};
    return key_from_values(values, EVP_PKEY_PUBLIC_KEY, error);
}

// The whole pair with the larger prime q first, as the usual convention
// has it, so that the stored coefficient (second prime)^-1 mod (first
// prime) is u itself.
EVP_PKEY* private_key_from(const RSAPrivateKey* key, StdkeyError* error)
{
    SecretInteger dq, dp, factor;
    mpz_sub_ui(factor.v, key->q, 1);
    mpz_mod(dq.v, key->d, factor.v);
    mpz_sub_ui(factor.v, key->p, 1);
    mpz_mod(dp.v, key->d, factor.v);
    const NamedValue values[] = {
        {OSSL_PKEY_PARAM_RSA_N, key->n},         {OSSL_PKEY_PARAM_RSA_E, key->e},
        {OSSL_PKEY_PARAM_RSA_D, key->d},         {OSSL_PKEY_PARAM_RSA_FACTOR1, key->q},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, key->p},   {OSSL_PKEY_PARAM_RSA_EXPONENT1, dq.v},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, dp.v},   {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, key->u},
    };
    return key_from_values(values, EVP_PKEY_KEYPAIR, error);
}

// Appends key in the given output type and structure (selection: which
// part of the key) to out. Returns 1, or 0 with error set.
int encode(const EVP_PKEY* key, int selection, const char* type, const char* structure, Buffer* out,
           StdkeyError* error)
{
    const char* const step = "encoding the key";
    EncoderGuard encoder(OSSL_ENCODER_CTX_new_for_pkey(key, selection, type, structure, nullptr));
    if (!encoder)
        return fail(error, step);
    if (OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) == 0) {
        std::snprintf(error->text, sizeof error->text, "%s: no %s %s encoder", step, type, structure);
        return 0;
    }
    ClearedBytes bytes;
    if (OSSL_ENCODER_to_data(encoder.get(), &bytes.data, &bytes.size) != 1)
        return fail(error, step);
    buffer_append(out, bytes.data, static_cast<uint32_t>(bytes.size));
    return 1;
}

// PBES2 (PBKDF2-HMAC-SHA256, AES-256-CBC) PKCS#8 PEM of key under passphrase.
int encrypted_pkcs8(const EVP_PKEY* key, const char* passphrase, Buffer* out, StdkeyError* error)
{
    // Clears its private key octets when freed.
    KeyInfoGuard info(EVP_PKEY2PKCS8(key));
    if (!info)
        return fail(error, "encoding the key");
    // A null salt asks for STDKEY_SALT_SIZE random bytes; a null IV for a random IV.
    AlgorithmGuard scheme(PKCS5_pbe2_set_iv_ex(EVP_aes_256_cbc(), STDKEY_PBKDF2_ITERATIONS, nullptr,
                                               STDKEY_SALT_SIZE, nullptr, NID_hmacWithSHA256, nullptr));
    if (!scheme)
        return fail(error, "setting up the encryption");
    SealedGuard sealed(PKCS8_set0_pbe_ex(passphrase, static_cast<int>(std::strlen(passphrase)), info.get(),
                                         scheme.get(), nullptr, nullptr));
    if (!sealed)
        return fail(error, "encrypting the key");
    scheme.release();  // owned by sealed from here on
    BioGuard bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PKCS8(bio.get(), sealed.get()) != 1)
        return fail(error, "writing the PEM");
    char* pem = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &pem);
    buffer_append(out, pem, static_cast<uint32_t>(size));
    return 1;
}

// Where the decoder gets a passphrase: the caller's, if any. It records that
// one was wanted, which is how an encrypted key is told from a plain one.
struct PassphraseSource {
    const char* passphrase;
    bool wanted;
};

int give_passphrase(char* pass, size_t pass_size, size_t* pass_len, const OSSL_PARAM*, void* arg)
{
    auto* const source = static_cast<PassphraseSource*>(arg);
    source->wanted = true;
    if (source->passphrase == nullptr)
        return 0;
    const size_t length = std::strlen(source->passphrase);
    if (length > pass_size)
        return 0;
    std::memcpy(pass, source->passphrase, length);
    *pass_len = length;
    return 1;
}

// The key's named number into value (initialised by the caller). 0 when
// the key has no such number.
int get_number(const EVP_PKEY* key, const char* name, mpz_ptr value)
{
    BIGNUM* number = BN_secure_new();
    NumberGuard owner(number);
    if (number == nullptr || EVP_PKEY_get_bn_param(key, name, &number) != 1)
        return 0;
    mpz_from_number(value, number);
    return 1;
}

// Copies n, e, d and the two primes out of a decoded RSA key. Returns
// STDKEY_IMPORTED with the five integers of record initialised, or
// another outcome with none.
StdkeyImport take_values(const EVP_PKEY* pkey, RSAPrivateKey* key)
{
    mpz_t extra;
    mpz_init(extra);
    const bool more_primes = get_number(pkey, OSSL_PKEY_PARAM_RSA_FACTOR3, extra) == 1;
    mpz_clear(extra);
    if (more_primes)
        return STDKEY_MULTI_PRIME;
    mpz_inits(key->n, key->e, key->d, key->u, key->p, key->q, nullptr);
    key->bits = 0;
    // Public keys and keys without their primes cannot be stored.
    if (!get_number(pkey, OSSL_PKEY_PARAM_RSA_N, key->n) || !get_number(pkey, OSSL_PKEY_PARAM_RSA_E, key->e) ||
        !get_number(pkey, OSSL_PKEY_PARAM_RSA_D, key->d) ||
        !get_number(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, key->p) ||
        !get_number(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, key->q)) {
        rsa_clear_private_key(key);
        return STDKEY_NOT_A_KEY;
    }
    return STDKEY_IMPORTED;
}

// A PEM reader's passphrase callback that has none: reading the outer,
// still encrypted structure needs none, and the library's default would
// ask on the terminal.
int no_passphrase(char*, int, int, void*)
{
    return -1;
}

// An ASN1_INTEGER iteration count; one out of range, too large for 64 bits
// or negative, counts as INT64_MAX: libcrypto keeps the low 32 bits of a
// count, which makes some negative counts huge ones.
int64_t count_of(const ASN1_INTEGER* iterations)
{
    int64_t count = 0;
    return ASN1_INTEGER_get_int64(&count, iterations) == 1 && count >= 0 ? count : INT64_MAX;
}

// The iterations of a PBES2 scheme whose key derivation is PBKDF2; 0 for
// another derivation (scrypt's cost is libcrypto's memory limit's matter).
int64_t pbes2_iterations(const X509_ALGOR* algorithm)
{
    const Pbes2Guard scheme(static_cast<PBE2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
    if (!scheme || OBJ_obj2nid(scheme->keyfunc->algorithm) != NID_id_pbkdf2)
        return 0;
    const Pbkdf2Guard derivation(static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), scheme->keyfunc->parameter)));
    return derivation ? count_of(derivation->iter) : 0;
}

// The iteration count of a password-based encryption scheme: PBES2 with
// PBKDF2, or an older PBE scheme (PKCS#5 v1, PKCS#12); 0 for none to read.
int64_t algorithm_iterations(const X509_ALGOR* algorithm)
{
    if (OBJ_obj2nid(algorithm->algorithm) == NID_pbes2)
        return pbes2_iterations(algorithm);
    const PbeGuard scheme(
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
    return scheme ? count_of(scheme->iter) : 0;
}

// The iteration count of an encrypted PKCS#8 structure's scheme.
int64_t scheme_iterations(const X509_SIG* sealed)
{
    const X509_ALGOR* algorithm = nullptr;
    X509_SIG_get0(sealed, &algorithm, nullptr);
    return algorithm_iterations(algorithm);
}

// The iteration count of the first encrypted PKCS#8 key in pem, read from
// its algorithm parameters without deriving anything: PBES2 with PBKDF2, or
// an older PBE scheme (PKCS#5 v1, PKCS#12). 0 when there is none to read.
// libcrypto's error queue is left empty.
int64_t pkcs8_iterations(std::span<const uint8_t> pem)
{
    if (pem.size() > INT_MAX)
        return 0;
    BioGuard bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    const SealedGuard sealed(bio ? PEM_read_bio_PKCS8(bio.get(), nullptr, no_passphrase, nullptr) : nullptr);
    const int64_t iterations = sealed ? scheme_iterations(sealed.get()) : 0;
    ERR_clear_error();
    return iterations;
}

// Whether libcrypto's error queue says that scrypt was refused by its
// memory limit. The queue is emptied.
bool scrypt_memory_refused()
{
    bool refused = false;
    for (unsigned long code; (code = ERR_get_error()) != 0;)
        refused = refused || (ERR_GET_LIB(code) == ERR_LIB_EVP && ERR_GET_REASON(code) == EVP_R_MEMORY_LIMIT_EXCEEDED);
    return refused;
}

}  // namespace

int stdkey_public_der(const mpz_t n, const mpz_t e, Buffer* out, StdkeyError* error)
{
    KeyGuard key(public_key_from(n, e, error));
    return key ? encode(key.get(), EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo", out, error) : 0;
}

int stdkey_fingerprint(const mpz_t n, const mpz_t e, uint8_t digest[STDKEY_SHA256_SIZE], StdkeyError* error)
{
    ScopedBuffer der;
    int ok = stdkey_public_der(n, e, der.get(), error);
    unsigned int size = 0;
    if (ok && (EVP_Digest(buffer_data(der.get()), buffer_length(der.get()), digest, &size, EVP_sha256(), nullptr) !=
                   1 ||
               size != STDKEY_SHA256_SIZE))
        ok = fail(error, "computing the digest");
    return ok;
}

int stdkey_public_pem(const mpz_t n, const mpz_t e, Buffer* out, StdkeyError* error)
{
    KeyGuard key(public_key_from(n, e, error));
    return key ? encode(key.get(), EVP_PKEY_PUBLIC_KEY, "PEM", "SubjectPublicKeyInfo", out, error) : 0;
}

int stdkey_private_pkcs8(const RSAPrivateKey* key, const char* passphrase, Buffer* out, StdkeyError* error)
{
    KeyGuard pkey(private_key_from(key, error));
    if (!pkey)
        return 0;
    if (passphrase[0] == '\0')
        return encode(pkey.get(), EVP_PKEY_KEYPAIR, "PEM", "PrivateKeyInfo", out, error);
    return encrypted_pkcs8(pkey.get(), passphrase, out, error);
}

StdkeyImport stdkey_import_private(std::span<const uint8_t> pem, const char* passphrase, RSAPrivateKey* key,
                                   StdkeyError* error)
{
    if (pem.empty())
        return STDKEY_NOT_A_KEY;
    const int64_t iterations = pkcs8_iterations(pem);
    if (iterations == INT64_MAX) {
        std::snprintf(error->text, sizeof error->text, "its encryption asks for a count of iterations out of range");
        return STDKEY_TOO_MANY_ITERATIONS;
    }
    if (iterations > STDKEY_MAX_PBKDF2_ITERATIONS) {
        std::snprintf(error->text, sizeof error->text, "its encryption asks for %lld iterations, more than %lld",
                      static_cast<long long>(iterations), static_cast<long long>(STDKEY_MAX_PBKDF2_ITERATIONS));
        return STDKEY_TOO_MANY_ITERATIONS;
    }
    EVP_PKEY* decoded = nullptr;
    DecoderGuard decoder(
        OSSL_DECODER_CTX_new_for_pkey(&decoded, "PEM", nullptr, nullptr, EVP_PKEY_KEYPAIR, nullptr, nullptr));
    PassphraseSource source{passphrase, false};
    if (!decoder || OSSL_DECODER_CTX_set_passphrase_cb(decoder.get(), give_passphrase, &source) != 1) {
        fail(error, "reading the key");
        return STDKEY_FAILED;
    }
    const unsigned char* data = pem.data();
    size_t size = pem.size();
    const int read = OSSL_DECODER_from_data(decoder.get(), &data, &size);
    KeyGuard pkey(decoded);
    // The decoder's reasons (for a wrong passphrase, a bad padding) would
    // only confuse: the outcome says what happened.
    const bool memory_refused = scrypt_memory_refused();
    if (read != 1 || !pkey) {
        if (memory_refused) {
            std::snprintf(error->text, sizeof error->text,
                          "its scrypt parameters need more memory than the library allows");
            return STDKEY_SCRYPT_MEMORY;
        }
        if (source.wanted)
            return passphrase == nullptr ? STDKEY_NEEDS_PASSPHRASE : STDKEY_BAD_PASSPHRASE;
        return STDKEY_NOT_A_KEY;
    }
    if (EVP_PKEY_is_a(pkey.get(), "RSA") != 1)
        return STDKEY_NOT_RSA;
    const StdkeyImport outcome = take_values(pkey.get(), key);
    ERR_clear_error();
    return outcome;
}

namespace {

using CertificateGuard = std::unique_ptr<X509, Freer<X509_free>>;
using PublicInfoGuard = std::unique_ptr<X509_PUBKEY, Freer<X509_PUBKEY_free>>;

// n and e of an RSA key into key (initialised here). 0, with nothing
// initialised, when the key lacks either.
int take_public_values(const EVP_PKEY* pkey, RSAPublicKey* key)
{
    mpz_init(key->n);
    mpz_init(key->e);
    if (!get_number(pkey, OSSL_PKEY_PARAM_RSA_N, key->n) || !get_number(pkey, OSSL_PKEY_PARAM_RSA_E, key->e)) {
        rsa_clear_public_key(key);
        return 0;
    }
    key->bits = static_cast<uint32_t>(mpz_sizeinbase(key->n, 2));
    return 1;
}

// libcrypto's digest names as the openssl command's options spell them.
constexpr std::pair<std::string_view, const char*> DIGEST_NAMES[] = {
    {"SHA1", "sha1"},           {"SHA2-224", "sha224"},         {"SHA2-256", "sha256"},
    {"SHA2-384", "sha384"},     {"SHA2-512", "sha512"},         {"SHA2-512/224", "sha512-224"},
    {"SHA2-512/256", "sha512-256"}, {"SHA3-256", "sha3-256"},   {"SHA3-384", "sha3-384"},
    {"SHA3-512", "sha3-512"},
};

const char* digest_name(const char* name)
{
    for (const auto& [library, shown] : DIGEST_NAMES)
        if (library == name)
            return shown;
    return name;
}

// The note on an RSA-PSS key's parameters (see StdkeyFound); empty for RSA.
// A key bound to no parameters has none to give; of a bound one, libcrypto
// leaves out what equals the encoding's default (MGF1 with SHA-1, a salt of
// 20 bytes).
void note_algorithm(const EVP_PKEY* pkey, char note[STDKEY_NOTE_SIZE])
{
    note[0] = '\0';
    if (EVP_PKEY_is_a(pkey, "RSA-PSS") != 1)
        return;
    char digest[32];
    char mask_digest[32];
    int salt = 0;
    if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_RSA_DIGEST, digest, sizeof digest, nullptr) != 1) {
        std::snprintf(note, STDKEY_NOTE_SIZE, "RSA-PSS");
    } else {
        if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_RSA_MGF1_DIGEST, mask_digest, sizeof mask_digest,
                                           nullptr) != 1)
            std::snprintf(mask_digest, sizeof mask_digest, "SHA1");
        if (EVP_PKEY_get_int_param(pkey, OSSL_PKEY_PARAM_RSA_PSS_SALTLEN, &salt) != 1)
            salt = 20;
        std::snprintf(note, STDKEY_NOTE_SIZE, "RSA-PSS %s mgf1-%s salt %d", digest_name(digest),
                      digest_name(mask_digest), salt);
    }
    ERR_clear_error();
}

// The outcome of a decoded key (null: the structure held none that
// decodes): its numbers into found when it is RSA or RSA-PSS.
StdkeyBlockRead take_key(const EVP_PKEY* pkey, bool private_structure, bool want_private, StdkeyFound* found,
                         StdkeyError* error)
{
    if (pkey == nullptr) {
        fail(error, "reading the key");
        return StdkeyBlockRead::unreadable;
    }
    ERR_clear_error();
    if (EVP_PKEY_is_a(pkey, "RSA") != 1 && EVP_PKEY_is_a(pkey, "RSA-PSS") != 1)
        return StdkeyBlockRead::not_rsa;
    if (!take_public_values(pkey, &found->key)) {
        std::snprintf(error->text, sizeof error->text, "reading the key: no modulus or exponent");
        return StdkeyBlockRead::unreadable;
    }
    note_algorithm(pkey, found->algorithm_note);
    found->has_private = private_structure && want_private &&
                         take_values(pkey, &found->private_values) == STDKEY_IMPORTED;
    ERR_clear_error();
    return StdkeyBlockRead::key;
}

// Whether a d2i call that stopped at end took all of der.
bool took_all(std::span<const uint8_t> der, const unsigned char* end)
{
    return end == der.data() + der.size();
}

// What reading der as one structure found: whether der is that structure
// at all, and, when its key does not decode, whether the structure names
// an algorithm other than RSA (a key libcrypto cannot build is still
// counted as the key of another algorithm it is).
struct Decoded {
    bool recognised = false;
    bool other_algorithm = false;
};

bool is_rsa_algorithm(const ASN1_OBJECT* algorithm)
{
    const int nid = OBJ_obj2nid(algorithm);
    return nid == NID_rsaEncryption || nid == NID_rsassaPss;
}

// The key of a SubjectPublicKeyInfo; for a key libcrypto does not build,
// the algorithm it names says whether it is RSA.
EVP_PKEY* public_info_of(X509_PUBKEY* info, Decoded* decoded)
{
    EVP_PKEY* key = info != nullptr ? X509_PUBKEY_get(info) : nullptr;
    ASN1_OBJECT* algorithm = nullptr;
    if (key == nullptr && info != nullptr && X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, info) == 1)
        decoded->other_algorithm = !is_rsa_algorithm(algorithm);
    return key;
}

std::string name_line(const X509_NAME* name)
{
    BioGuard bio(BIO_new(BIO_s_mem()));
    if (!bio || name == nullptr || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

std::string serial_hex(const ASN1_INTEGER* serial)
{
    NumberGuard number(ASN1_INTEGER_to_BN(serial, nullptr));
    char* hex = number ? BN_bn2hex(number.get()) : nullptr;
    if (hex == nullptr)
        return {};
    std::string text(hex);
    OPENSSL_free(hex);
    // Whole bytes come out: a leading zero digit says nothing.
    const size_t sign = text.starts_with("-") ? 1 : 0;
    while (text.size() > sign + 1 && text[sign] == '0')
        text.erase(sign, 1);
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string time_line(const ASN1_TIME* time)
{
    struct tm parts {};
    char text[32];
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1 ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return {};
    return text;
}

void note_certificate(const X509* certificate, StdkeyFound* found)
{
    found->has_certificate = true;
    found->certificate.subject = name_line(X509_get_subject_name(certificate));
    found->certificate.issuer = name_line(X509_get_issuer_name(certificate));
    found->certificate.serial = serial_hex(X509_get0_serialNumber(certificate));
    found->certificate.not_after = time_line(X509_get0_notAfter(certificate));
}

// A certificate, or one with its trust settings after it (trusted).
EVP_PKEY* certificate_key(std::span<const uint8_t> der, bool trusted, Decoded* decoded, StdkeyFound* found)
{
    const unsigned char* at = der.data();
    const long size = static_cast<long>(der.size());
    CertificateGuard certificate(trusted ? d2i_X509_AUX(nullptr, &at, size) : d2i_X509(nullptr, &at, size));
    decoded->recognised = certificate && took_all(der, at);
    if (!decoded->recognised)
        return nullptr;
    note_certificate(certificate.get(), found);
    EVP_PKEY* key = public_info_of(X509_get_X509_PUBKEY(certificate.get()), decoded);
    ERR_clear_error();
    return key;
}

using RequestGuard = std::unique_ptr<X509_REQ, Freer<X509_REQ_free>>;

EVP_PKEY* request_key(std::span<const uint8_t> der, Decoded* decoded, StdkeyFound* found)
{
    const unsigned char* at = der.data();
    RequestGuard request(d2i_X509_REQ(nullptr, &at, static_cast<long>(der.size())));
    decoded->recognised = request && took_all(der, at);
    if (!decoded->recognised)
        return nullptr;
    found->has_certificate = true;
    found->certificate.subject = name_line(X509_REQ_get_subject_name(request.get()));
    EVP_PKEY* key = public_info_of(X509_REQ_get_X509_PUBKEY(request.get()), decoded);
    ERR_clear_error();
    return key;
}

EVP_PKEY* public_info_key(std::span<const uint8_t> der, Decoded* decoded)
{
    // The structure first, then its key: a structure whose key does not
    // decode is a damaged key, not some other structure.
    const unsigned char* at = der.data();
    PublicInfoGuard info(d2i_X509_PUBKEY(nullptr, &at, static_cast<long>(der.size())));
    decoded->recognised = info && took_all(der, at);
    return decoded->recognised ? public_info_of(info.get(), decoded) : nullptr;
}

EVP_PKEY* private_info_key(std::span<const uint8_t> der, Decoded* decoded)
{
    const unsigned char* at = der.data();
    // Clears its private key octets when freed.
    KeyInfoGuard info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, static_cast<long>(der.size())));
    decoded->recognised = info && took_all(der, at);
    if (!decoded->recognised)
        return nullptr;
    EVP_PKEY* key = EVP_PKCS82PKEY(info.get());
    const ASN1_OBJECT* algorithm = nullptr;
    if (key == nullptr && PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get()) == 1)
        decoded->other_algorithm = !is_rsa_algorithm(algorithm);
    return key;
}

// A PKCS#1 RSA key of the given part (EVP_PKEY_PUBLIC_KEY, EVP_PKEY_KEYPAIR).
EVP_PKEY* rsa_key(std::span<const uint8_t> der, int selection, Decoded* result)
{
    EVP_PKEY* decoded = nullptr;
    DecoderGuard decoder(
        OSSL_DECODER_CTX_new_for_pkey(&decoded, "DER", "type-specific", "RSA", selection, nullptr, nullptr));
    const unsigned char* data = der.data();
    size_t size = der.size();
    result->recognised = decoder && OSSL_DECODER_from_data(decoder.get(), &data, &size) == 1 &&
                         decoded != nullptr && size == 0;
    if (!result->recognised && decoded != nullptr) {
        EVP_PKEY_free(decoded);
        decoded = nullptr;
    }
    return decoded;
}

bool is_encrypted_private(std::span<const uint8_t> der)
{
    const unsigned char* at = der.data();
    const SealedGuard sealed(d2i_X509_SIG(nullptr, &at, static_cast<long>(der.size())));
    return sealed && took_all(der, at);
}

bool is_private(StdkeyStructure structure)
{
    return structure == StdkeyStructure::private_info || structure == StdkeyStructure::rsa_private;
}

// The key of der read as structure; decoded tells whether der is that
// structure at all. A certificate's identity goes to found.
EVP_PKEY* structure_key(StdkeyStructure structure, std::span<const uint8_t> der, Decoded* decoded,
                        StdkeyFound* found)
{
    switch (structure) {
    case StdkeyStructure::certificate:
        return certificate_key(der, false, decoded, found);
    case StdkeyStructure::trusted_certificate:
        return certificate_key(der, true, decoded, found);
    case StdkeyStructure::request:
        return request_key(der, decoded, found);
    case StdkeyStructure::public_info:
        return public_info_key(der, decoded);
    case StdkeyStructure::rsa_public:
        return rsa_key(der, EVP_PKEY_PUBLIC_KEY, decoded);
    case StdkeyStructure::private_info:
        return private_info_key(der, decoded);
    case StdkeyStructure::rsa_private:
        return rsa_key(der, EVP_PKEY_KEYPAIR, decoded);
    case StdkeyStructure::encrypted_private:
        decoded->recognised = is_encrypted_private(der);
        return nullptr;
    case StdkeyStructure::other_labelled:
        // Their label names the algorithm: whole DER is such a key, whether
        // or not libcrypto knows its curve or group.
        decoded->recognised = stdkey_der_element_size(der) == der.size();
        decoded->other_algorithm = true;
        return nullptr;
    case StdkeyStructure::bundle:
        break;
    }
    decoded->recognised = false;
    return nullptr;
}

// Label of a PEM block and the structure it holds.
struct LabelStructure {
    std::string_view label;
    StdkeyStructure structure;
};

constexpr LabelStructure PEM_LABELS[] = {
    {"CERTIFICATE", StdkeyStructure::certificate},
    {"X509 CERTIFICATE", StdkeyStructure::certificate},
    {"TRUSTED CERTIFICATE", StdkeyStructure::trusted_certificate},
    {"CERTIFICATE REQUEST", StdkeyStructure::request},
    {"NEW CERTIFICATE REQUEST", StdkeyStructure::request},
    {"EC PRIVATE KEY", StdkeyStructure::other_labelled},
    {"ECDSA PUBLIC KEY", StdkeyStructure::other_labelled},
    {"DSA PRIVATE KEY", StdkeyStructure::other_labelled},
    {"DSA PUBLIC KEY", StdkeyStructure::other_labelled},
    {"SM2 PRIVATE KEY", StdkeyStructure::other_labelled},
    {"PKCS7", StdkeyStructure::bundle},
    {"PKCS #7 SIGNED DATA", StdkeyStructure::bundle},
    {"CMS", StdkeyStructure::bundle},
    {"PUBLIC KEY", StdkeyStructure::public_info},
    {"RSA PUBLIC KEY", StdkeyStructure::rsa_public},
    {"PRIVATE KEY", StdkeyStructure::private_info},
    {"RSA PRIVATE KEY", StdkeyStructure::rsa_private},
    {"ENCRYPTED PRIVATE KEY", StdkeyStructure::encrypted_private},
};

// Labels of domain parameters, which hold no key, and what is said of them.
constexpr std::pair<std::string_view, const char*> PARAMETER_LABELS[] = {
    {"DH PARAMETERS", "DH parameters, not a key"},
    {"X9.42 DH PARAMETERS", "DH parameters, not a key"},
    {"DSA PARAMETERS", "DSA parameters, not a key"},
    {"EC PARAMETERS", "EC parameters, not a key"},
    {"SM2 PARAMETERS", "SM2 parameters, not a key"},
    {"PARAMETERS", "domain parameters, not a key"},
};

// The decoded parts of a PEM block, released on every path (the DER of a
// private key is cleared).
struct PemParts {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long size = 0;
    PemParts() = default;
    PemParts(const PemParts&) = delete;
    PemParts& operator=(const PemParts&) = delete;
    ~PemParts()
    {
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_clear_free(data, static_cast<size_t>(size));
    }
};

// Whether a block's headers say that its content is encrypted (the
// "Proc-Type: 4,ENCRYPTED" of a traditional private key).
bool headers_encrypt(char* header)
{
    EVP_CIPHER_INFO cipher;
    const bool encrypted = header[0] != '\0' && PEM_get_EVP_CIPHER_INFO(header, &cipher) == 1 &&
                           cipher.cipher != nullptr;
    ERR_clear_error();
    return encrypted;
}

}  // namespace

const char* stdkey_pem_parameters(std::string_view label)
{
    for (const auto& [known, name] : PARAMETER_LABELS)
        if (known == label)
            return name;
    return nullptr;
}

int stdkey_pem_structure(std::string_view label, StdkeyStructure* structure)
{
    for (const LabelStructure& known : PEM_LABELS)
        if (known.label == label) {
            *structure = known.structure;
            return 1;
        }
    return 0;
}

void stdkey_found_clear(StdkeyFound* found)
{
    rsa_clear_public_key(&found->key);
    if (found->has_private)
        rsa_clear_private_key(&found->private_values);
    found->has_private = false;
}

size_t stdkey_der_element_size(std::span<const uint8_t> bytes)
{
    if (bytes.empty() || bytes.size() > LONG_MAX)
        return 0;
    const unsigned char* at = bytes.data();
    long length = 0;
    int tag = 0;
    int kind = 0;
    const int read = ASN1_get_object(&at, &length, &tag, &kind, static_cast<long>(bytes.size()));
    ERR_clear_error();
    // 0x80: a bad header or content past the end; 0x21: indefinite length.
    if ((read & 0x80) != 0 || read == 0x21)
        return 0;
    return static_cast<size_t>(at - bytes.data()) + static_cast<size_t>(length);
}

namespace {

// The integers of a DER SEQUENCE, as libcrypto's generic decoder gives
// them; their bytes, which may be secret, are cleared before release.
class DerIntegers {
public:
    explicit DerIntegers(std::span<const uint8_t> der)
    {
        const unsigned char* at = der.data();
        items_ = d2i_ASN1_SEQUENCE_ANY(nullptr, &at, static_cast<long>(der.size()));
        if (items_ != nullptr && !took_all(der, at))
            release();
        ERR_clear_error();
    }
    ~DerIntegers() { release(); }
    DerIntegers(const DerIntegers&) = delete;
    DerIntegers& operator=(const DerIntegers&) = delete;

    int count() const { return items_ != nullptr ? sk_ASN1_TYPE_num(items_) : 0; }

    // Item i (below count) as a non-negative integer into value (set
    // already); 0 when it is no such integer.
    int take(int i, mpz_ptr value) const
    {
        const ASN1_TYPE* item = sk_ASN1_TYPE_value(items_, i);
        if (ASN1_TYPE_get(item) != V_ASN1_INTEGER)
            return 0;
        const ASN1_STRING* bytes = item->value.integer;
        if (ASN1_STRING_type(bytes) != V_ASN1_INTEGER)
            return 0;
        mpz_import(value, static_cast<size_t>(ASN1_STRING_length(bytes)), 1, 1, 1, 0, ASN1_STRING_get0_data(bytes));
        return 1;
    }

private:
    void release()
    {
        if (items_ == nullptr)
            return;
        for (int i = 0; i < sk_ASN1_TYPE_num(items_); ++i) {
            const ASN1_TYPE* item = sk_ASN1_TYPE_value(items_, i);
            if (ASN1_TYPE_get(item) == V_ASN1_INTEGER || ASN1_TYPE_get(item) == V_ASN1_NEG_INTEGER) {
                const ASN1_STRING* bytes = item->value.integer;
                secure_wipe(const_cast<unsigned char*>(ASN1_STRING_get0_data(bytes)),
                            static_cast<size_t>(ASN1_STRING_length(bytes)));
            }
        }
        sk_ASN1_TYPE_pop_free(items_, ASN1_TYPE_free);
        items_ = nullptr;
    }

    ASN1_SEQUENCE_ANY* items_ = nullptr;
};

// The RSAPrivateKey of der: itself for PKCS#1, the key octets of a PKCS#8
// PrivateKeyInfo of algorithm rsaEncryption (RSA-PSS keys have parameters
// to note, and take the general path). Empty when der is neither.
std::span<const uint8_t> rsa_private_octets(StdkeyStructure structure, std::span<const uint8_t> der,
                                            KeyInfoGuard* info)
{
    if (structure == StdkeyStructure::rsa_private)
        return der;
    const unsigned char* at = der.data();
    info->reset(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, static_cast<long>(der.size())));
    const ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* octets = nullptr;
    int size = 0;
    if (!*info || !took_all(der, at) || PKCS8_pkey_get0(&algorithm, &octets, &size, nullptr, info->get()) != 1 ||
        OBJ_obj2nid(algorithm) != NID_rsaEncryption || octets == nullptr || size <= 0) {
        ERR_clear_error();
        return {};
    }
    return {octets, static_cast<size_t>(size)};
}

// A two-prime RSA private key read straight from its integers. Building a
// libcrypto key object costs a decoder set up anew for each key, which
// alone made reading a private key cost as much as the audit of its public
// half; the integers are all a listing or an audit takes. 1 with found
// filled as take_key fills it; 0 for anything else (other versions, more
// primes, a value that is not a positive integer), which the general path
// then reads as it always has.
int read_plain_rsa_private(StdkeyStructure structure, std::span<const uint8_t> der, bool want_private,
                           StdkeyFound* found)
{
    KeyInfoGuard info;
    const std::span<const uint8_t> octets = rsa_private_octets(structure, der, &info);
    if (octets.empty())
        return 0;
    // version, n, e, d, p, q, d mod (p - 1), d mod (q - 1), q^-1 mod p
    const DerIntegers items(octets);
    if (items.count() != 9)
        return 0;
    RSAPrivateKey values;
    mpz_inits(values.n, values.e, values.d, values.u, values.p, values.q, nullptr);
    values.bits = 0;
    SecretInteger version;
    bool plain = items.take(0, version.v) && mpz_sgn(version.v) == 0;
    mpz_ptr const parts[] = {values.n, values.e, values.d, values.p, values.q};
    for (int i = 0; plain && i < 5; ++i)
        plain = items.take(i + 1, parts[i]) && mpz_sgn(parts[i]) > 0;
    if (!plain) {
        rsa_clear_private_key(&values);
        return 0;
    }
    mpz_init_set(found->key.n, values.n);
    mpz_init_set(found->key.e, values.e);
    found->key.bits = static_cast<uint32_t>(mpz_sizeinbase(values.n, 2));
    found->has_private = want_private;
    if (want_private)
        found->private_values = values;
    else
        rsa_clear_private_key(&values);
    return 1;
}

}  // namespace

StdkeyBlockRead stdkey_read_der(StdkeyStructure structure, std::span<const uint8_t> der, bool want_private,
                                StdkeyFound* found, StdkeyError* error)
{
    found->has_private = false;
    found->algorithm_note[0] = '\0';
    found->has_certificate = false;
    found->certificate = {};
    if (der.empty() || der.size() > LONG_MAX)
        return StdkeyBlockRead::not_a_key;
    if (is_private(structure) && read_plain_rsa_private(structure, der, want_private, found))
        return StdkeyBlockRead::key;
    Decoded decoded;
    const KeyGuard pkey(structure_key(structure, der, &decoded, found));
    if (!decoded.recognised) {
        fail(error, "reading the key");
        return StdkeyBlockRead::not_a_key;
    }
    if (structure == StdkeyStructure::encrypted_private)
        return StdkeyBlockRead::encrypted;
    if (!pkey && decoded.other_algorithm) {
        ERR_clear_error();
        return StdkeyBlockRead::not_rsa;
    }
    return take_key(pkey.get(), is_private(structure), want_private, found, error);
}

StdkeyBlockRead stdkey_read_der_any(std::span<const uint8_t> der, bool want_private, StdkeyStructure* structure,
                                    StdkeyFound* found, StdkeyError* error)
{
    for (const StdkeyStructure tried :
         {StdkeyStructure::certificate, StdkeyStructure::public_info, StdkeyStructure::rsa_public,
          StdkeyStructure::private_info, StdkeyStructure::rsa_private, StdkeyStructure::encrypted_private,
          StdkeyStructure::request}) {
        const StdkeyBlockRead read = stdkey_read_der(tried, der, want_private, found, error);
        if (read != StdkeyBlockRead::not_a_key) {
            *structure = tried;
            return read;
        }
    }
    return StdkeyBlockRead::not_a_key;
}

namespace {

// The base64 of a PEM block decoded into parts. False when it does not decode.
bool decode_pem(std::span<const uint8_t> text, PemParts* parts, StdkeyError* error)
{
    BioGuard bio(text.size() <= INT_MAX ? BIO_new_mem_buf(text.data(), static_cast<int>(text.size())) : nullptr);
    if (!bio || PEM_read_bio_ex(bio.get(), &parts->name, &parts->header, &parts->data, &parts->size, 0) != 1 ||
        parts->size <= 0) {
        fail(error, "reading the PEM block");
        return false;
    }
    return true;
}

using Pkcs7Guard = std::unique_ptr<PKCS7, Freer<PKCS7_free>>;
using CmsGuard = std::unique_ptr<CMS_ContentInfo, Freer<CMS_ContentInfo_free>>;
void free_certificates(STACK_OF(X509)* list)
{
    sk_X509_pop_free(list, X509_free);
}

using CertificatesGuard = std::unique_ptr<STACK_OF(X509), Freer<free_certificates>>;

// The certificates a PKCS#7 structure carries (signed, or signed and
// enveloped), as libcrypto holds them in it; null when it carries none.
const STACK_OF(X509)* pkcs7_certificates(const PKCS7* bundle)
{
    if (PKCS7_type_is_signed(bundle) && bundle->d.sign != nullptr)
        return bundle->d.sign->cert;
    if (PKCS7_type_is_signedAndEnveloped(bundle) && bundle->d.signed_and_enveloped != nullptr)
        return bundle->d.signed_and_enveloped->cert;
    return nullptr;
}

// A certificate read as a DER certificate on its own.
void one_certificate(const X509* certificate, const StdkeyEach& each)
{
    unsigned char* der = nullptr;
    const int size = i2d_X509(certificate, &der);
    StdkeyFound found;
    StdkeyError error;
    const StdkeyBlockRead read =
        size > 0 ? stdkey_read_der(StdkeyStructure::certificate,
                                   std::span<const uint8_t>(der, static_cast<size_t>(size)), false, &found, &error)
                 : StdkeyBlockRead::unreadable;
    OPENSSL_free(der);
    each(read, &found);
}

// Each certificate read as a DER certificate on its own.
int each_certificate(const STACK_OF(X509)* certificates, const StdkeyEach& each)
{
    const int count = certificates != nullptr ? sk_X509_num(certificates) : 0;
    for (int i = 0; i < count; ++i)
        one_certificate(sk_X509_value(certificates, i), each);
    ERR_clear_error();
    return count;
}

}  // namespace

int stdkey_read_bundle(std::span<const uint8_t> der, const StdkeyEach& each)
{
    if (der.empty() || der.size() > LONG_MAX)
        return -1;
    const unsigned char* at = der.data();
    const Pkcs7Guard bundle(d2i_PKCS7(nullptr, &at, static_cast<long>(der.size())));
    if (bundle && took_all(der, at))
        return each_certificate(pkcs7_certificates(bundle.get()), each);
    at = der.data();
    const CmsGuard message(d2i_CMS_ContentInfo(nullptr, &at, static_cast<long>(der.size())));
    if (!message || !took_all(der, at)) {
        ERR_clear_error();
        return -1;
    }
    const CertificatesGuard certificates(CMS_get1_certs(message.get()));
    return each_certificate(certificates.get(), each);
}

int stdkey_read_pem_bundle(std::span<const uint8_t> text, const StdkeyEach& each)
{
    PemParts parts;
    StdkeyError error;
    if (!decode_pem(text, &parts, &error))
        return -1;
    return stdkey_read_bundle(std::span<const uint8_t>(parts.data, static_cast<size_t>(parts.size)), each);
}

StdkeyBlockRead stdkey_read_pem_block(std::string_view label, std::span<const uint8_t> text, bool want_private,
                                      StdkeyFound* found, StdkeyError* error)
{
    found->has_private = false;
    found->algorithm_note[0] = '\0';
    found->has_certificate = false;
    StdkeyStructure structure;
    if (!stdkey_pem_structure(label, &structure))
        return StdkeyBlockRead::not_a_key;
    PemParts parts;
    if (!decode_pem(text, &parts, error))
        return StdkeyBlockRead::unreadable;
    // An encrypted EC or DSA key is still no RSA key: its label says so.
    if (headers_encrypt(parts.header))
        return structure == StdkeyStructure::other_labelled ? StdkeyBlockRead::not_rsa : StdkeyBlockRead::encrypted;
    const std::span<const uint8_t> der(parts.data, static_cast<size_t>(parts.size));
    const StdkeyBlockRead read = stdkey_read_der(structure, der, want_private, found, error);
    // Under a key label, content that is not the structure is damage.
    return read == StdkeyBlockRead::not_a_key ? StdkeyBlockRead::unreadable : read;
}

std::string stdkey_base64(std::span<const uint8_t> bytes)
{
    // Four characters for every three bytes begun, and the closing NUL.
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return text;
}

int stdkey_base64_decode(std::string_view text, bool url, std::vector<uint8_t>* out)
{
    out->clear();
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // One character left over after whole groups of four is no encoding.
    if (text.empty() || text.size() % 4 == 1 || text.size() > INT_MAX / 2)
        return 0;
    // The text may be a private value's: its copy is wiped on every path.
    std::string padded(text);
    const auto wiped = [&padded](int result) {
        secure_wipe(padded.data(), padded.size());
        return result;
    };
    for (char& c : padded) {
        const bool other = url ? (c == '+' || c == '/') : (c == '-' || c == '_');
        if (other || c == '=')
            return wiped(0);
        if (url && c == '-')
            c = '+';
        else if (url && c == '_')
            c = '/';
    }
    const size_t pad = (4 - padded.size() % 4) % 4;
    padded.append(pad, '=');
    out->resize(padded.size() / 4 * 3);
    const int length = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                       static_cast<int>(padded.size()));
    // EVP_DecodeBlock counts the bytes the padding stands for, and skips
    // blanks at either end, which no caller hands it.
    if (length < 0 || static_cast<size_t>(length) != out->size() ||
        std::isspace(static_cast<unsigned char>(padded.front())) != 0) {
        secure_wipe(out->data(), out->size());
        out->clear();
        ERR_clear_error();
        return wiped(0);
    }
    out->resize(out->size() - pad);
    return wiped(1);
}

namespace {

int digest_of(std::span<const uint8_t> bytes, const EVP_MD* md, uint8_t* digest)
{
    unsigned int size = 0;
    const int ok = md != nullptr && EVP_Digest(bytes.data(), bytes.size(), digest, &size, md, nullptr) == 1;
    ERR_clear_error();
    return ok;
}

using Pkcs12Guard = std::unique_ptr<PKCS12, Freer<PKCS12_free>>;

// Whether a bundle that did not open without a passphrase is sealed by one
// rather than damaged: its integrity code opens with neither no passphrase
// nor the empty one.
bool pkcs12_sealed(PKCS12* bundle)
{
    const bool sealed = PKCS12_mac_present(bundle) == 1 && PKCS12_verify_mac(bundle, nullptr, 0) != 1 &&
                        PKCS12_verify_mac(bundle, "", 0) != 1;
    ERR_clear_error();
    return sealed;
}

// Opens a bundle with passphrase, when one is given, else (or then) with
// the empty one, as the tools that make bundles without one write them.
bool pkcs12_open(PKCS12* bundle, const char* passphrase, EVP_PKEY** pkey, X509** certificate,
                 STACK_OF(X509)** others)
{
    return (passphrase != nullptr && *passphrase != '\0' &&
            PKCS12_parse(bundle, passphrase, pkey, certificate, others) == 1) ||
           PKCS12_parse(bundle, "", pkey, certificate, others) == 1;
}

void free_safe_bags(STACK_OF(PKCS12_SAFEBAG)* bags)
{
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}

void free_safes(STACK_OF(PKCS7)* safes)
{
    sk_PKCS7_pop_free(safes, PKCS7_free);
}

using SafeBagsGuard = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), Freer<free_safe_bags>>;
using SafesGuard = std::unique_ptr<STACK_OF(PKCS7), Freer<free_safes>>;

// a + b, held at INT64_MAX (both are not negative).
int64_t add_counts(int64_t a, int64_t b)
{
    return a > INT64_MAX - b ? INT64_MAX : a + b;
}

// The iterations the shrouded keys among bags ask for, nested bags
// included. Nesting deeper than BAGS_DEPTH, which no tool writes, counts as
// past the cap: it bounds what walking a hostile nesting costs.
constexpr int BAGS_DEPTH = 8;
int64_t bags_iterations(const STACK_OF(PKCS12_SAFEBAG)* bags, int depth)
{
    int64_t total = 0;
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag)
            total = add_counts(total, scheme_iterations(PKCS12_SAFEBAG_get0_pkcs8(bag)));
        else if (PKCS12_SAFEBAG_get_nid(bag) == NID_safeContentsBag)
            total = add_counts(total, depth >= BAGS_DEPTH ? INT64_MAX
                                                          : bags_iterations(PKCS12_SAFEBAG_get0_safes(bag), depth + 1));
    }
    return total;
}

// The scheme of an encrypted safe; null for a safe that is not one.
const X509_ALGOR* safe_scheme(const PKCS7* safe)
{
    if (OBJ_obj2nid(safe->type) != NID_pkcs7_encrypted || safe->d.encrypted == nullptr ||
        safe->d.encrypted->enc_data == nullptr)
        return nullptr;
    return safe->d.encrypted->enc_data->algorithm;
}

// The bags of an encrypted safe, opened as a bundle is (with passphrase
// when given, else without one), or null when it does not open. No
// passphrase and the empty one differ only to the older PKCS#12 schemes
// (PBES2 takes both as no bytes).
SafeBagsGuard open_safe(PKCS7* safe, const char* passphrase)
{
    SafeBagsGuard bags;
    if (passphrase != nullptr && *passphrase != '\0')
        bags.reset(PKCS12_unpack_p7encdata(safe, passphrase, -1));
    if (!bags)
        bags.reset(PKCS12_unpack_p7encdata(safe, "", 0));
    if (!bags && OBJ_obj2nid(safe_scheme(safe)->algorithm) != NID_pbes2)
        bags.reset(PKCS12_unpack_p7encdata(safe, nullptr, 0));
    return bags;
}

// The iterations reading bundle may derive, all counts together, found
// before libcrypto derives anything of its own: the integrity code's, each
// encrypted safe's and each shrouded key's. The keys inside encrypted safes
// count too: those safes are opened for that only once everything else is
// known to be within the cap, and counting stops once past it.
int64_t pkcs12_iterations(const PKCS12* bundle, const char* passphrase)
{
    int64_t total = 0;
    if (PKCS12_mac_present(bundle) == 1) {
        const ASN1_INTEGER* iterations = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, bundle);
        total = iterations != nullptr ? count_of(iterations) : 1;
    }
    const SafesGuard safes(PKCS12_unpack_authsafes(bundle));
    const int count = safes ? sk_PKCS7_num(safes.get()) : 0;
    for (int i = 0; i < count; ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        if (const X509_ALGOR* scheme = safe_scheme(safe)) {
            total = add_counts(total, algorithm_iterations(scheme));
        } else if (OBJ_obj2nid(safe->type) == NID_pkcs7_data) {
            const SafeBagsGuard bags(PKCS12_unpack_p7data(safe));
            total = add_counts(total, bags ? bags_iterations(bags.get(), 0) : 0);
        }
    }
    for (int i = 0; i < count && total <= STDKEY_MAX_PKCS12_ITERATIONS; ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        if (safe_scheme(safe) == nullptr)
            continue;
        const SafeBagsGuard bags(open_safe(safe, passphrase));
        total = add_counts(total, bags ? bags_iterations(bags.get(), 0) : 0);
    }
    ERR_clear_error();
    return total;
}

// The private key of a bundle, handed to each as any private key is.
void each_private_key(EVP_PKEY* pkey, const StdkeyEach& each)
{
    StdkeyFound found;
    found.has_private = false;
    found.algorithm_note[0] = '\0';
    found.has_certificate = false;
    StdkeyError error;
    const StdkeyBlockRead read = take_key(pkey, true, true, &found, &error);
    each(read, &found);
}

}  // namespace

int stdkey_sha1(std::span<const uint8_t> bytes, uint8_t digest[STDKEY_SHA1_SIZE])
{
    return digest_of(bytes, EVP_sha1(), digest);
}

int stdkey_sha256(std::span<const uint8_t> bytes, uint8_t digest[STDKEY_SHA256_SIZE])
{
    return digest_of(bytes, EVP_sha256(), digest);
}

StdkeySha256Stream::StdkeySha256Stream() : context_(EVP_MD_CTX_new()), failed_(false)
{
    failed_ = context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1;
    ERR_clear_error();
}

StdkeySha256Stream::~StdkeySha256Stream()
{
    EVP_MD_CTX_free(context_);
}

void StdkeySha256Stream::add(std::span<const uint8_t> bytes)
{
    if (!failed_ && EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) {
        failed_ = true;
        ERR_clear_error();
    }
}

int StdkeySha256Stream::finish(uint8_t digest[STDKEY_SHA256_SIZE])
{
    unsigned int size = 0;
    if (!failed_ && EVP_DigestFinal_ex(context_, digest, &size) != 1)
        failed_ = true;
    ERR_clear_error();
    return failed_ ? 0 : 1;
}

int stdkey_read_pkcs12(std::span<const uint8_t> der, const char* passphrase, const StdkeyEach& each)
{
    if (der.empty() || der.size() > LONG_MAX)
        return -1;
    const unsigned char* at = der.data();
    const Pkcs12Guard bundle(d2i_PKCS12(nullptr, &at, static_cast<long>(der.size())));
    if (!bundle || !took_all(der, at)) {
        ERR_clear_error();
        return -1;
    }
    if (pkcs12_iterations(bundle.get(), passphrase) > STDKEY_MAX_PKCS12_ITERATIONS)
        return STDKEY_PKCS12_TOO_MANY_ITERATIONS;
    EVP_PKEY* pkey = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* others = nullptr;
    const bool opened = pkcs12_open(bundle.get(), passphrase, &pkey, &certificate, &others);
    if (!opened) {
        ERR_clear_error();
        each(pkcs12_sealed(bundle.get()) ? StdkeyBlockRead::encrypted : StdkeyBlockRead::unreadable, nullptr);
        return 1;
    }
    const KeyGuard key(pkey);
    const CertificateGuard own(certificate);
    const CertificatesGuard chain(others);
    int calls = 0;
    if (key) {
        each_private_key(key.get(), each);
        calls++;
    }
    if (own) {
        one_certificate(own.get(), each);
        calls++;
    }
    calls += each_certificate(chain.get(), each);
    ERR_clear_error();
    return calls;
}

StdkeyImport stdkey_import_pkcs12(std::span<const uint8_t> der, const char* passphrase, RSAPrivateKey* key,
                                  StdkeyError* error)
{
    if (der.empty() || der.size() > LONG_MAX)
        return STDKEY_NOT_A_KEY;
    const unsigned char* at = der.data();
    const Pkcs12Guard bundle(d2i_PKCS12(nullptr, &at, static_cast<long>(der.size())));
    if (!bundle || !took_all(der, at)) {
        ERR_clear_error();
        return STDKEY_NOT_A_KEY;
    }
    if (pkcs12_iterations(bundle.get(), passphrase) > STDKEY_MAX_PKCS12_ITERATIONS) {
        std::snprintf(error->text, sizeof error->text, "%s", STDKEY_PKCS12_TOO_MANY_ITERATIONS_TEXT);
        return STDKEY_TOO_MANY_ITERATIONS;
    }
    EVP_PKEY* pkey = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* others = nullptr;
    const bool opened = pkcs12_open(bundle.get(), passphrase, &pkey, &certificate, &others);
    const KeyGuard owned(pkey);
    const CertificateGuard own(certificate);
    const CertificatesGuard chain(others);
    if (!opened) {
        if (pkcs12_sealed(bundle.get()))
            return passphrase == nullptr ? STDKEY_NEEDS_PASSPHRASE : STDKEY_BAD_PASSPHRASE;
        fail(error, "opening the PKCS#12 bundle");
        return STDKEY_FAILED;
    }
    ERR_clear_error();
    if (!owned)
        return STDKEY_NOT_A_KEY;
    if (EVP_PKEY_is_a(owned.get(), "RSA") != 1)
        return STDKEY_NOT_RSA;
    const StdkeyImport outcome = take_values(owned.get(), key);
    ERR_clear_error();
    return outcome;
}
