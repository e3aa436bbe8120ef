// see sealed.h
#include "keyfile/sealed.h"

#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "keyfile/bufaux.h"
#include "keyfile/libcrypto_loader.h"
#include "support/bytes.h"
#include "support/log.h"
#include "support/wipe.h"

namespace {

constexpr uint32_t KEY_BYTES = 32;  // AES-256
constexpr uint64_t MEMORY_BOUND = uint64_t{1} << 30;
constexpr uint64_t WORK_BOUND = uint64_t{1} << 23;
constexpr uint32_t FIXED_HEADER_BYTES = 1 + 1 + 4 + 4 + 1;  // KDF, log2 N, r, p, salt length

// Where the fields of a sealed part lie in the file; nothing is copied.
struct SealedLayout {
    SealedParams params;
    std::span<const uint8_t> salt;
    std::span<const uint8_t> nonce;
    std::span<const uint8_t> associated;  // the file up to the sealed values
    std::span<const uint8_t> values;
    std::span<const uint8_t> tag;
};

// Reads the header at sealed_at; false unless it is a whole scrypt header
// followed by exactly the values and the tag it announces.
bool read_layout(std::span<const uint8_t> file, size_t sealed_at, SealedLayout* layout)
{
    if (sealed_at > file.size() || file.size() - sealed_at < FIXED_HEADER_BYTES)
        return false;
    const uint8_t* const header = file.data() + sealed_at;
    if (header[0] != SEALED_KDF_SCRYPT)
        return false;
    layout->params = SealedParams{header[1], load32_be(header + 2), load32_be(header + 6)};
    const uint32_t salt_bytes = header[10];
    if (salt_bytes < SEALED_SALT_BYTES || salt_bytes > SEALED_SALT_MAX_BYTES)
        return false;
    size_t at = sealed_at + FIXED_HEADER_BYTES;
    if (file.size() - at < salt_bytes + SEALED_NONCE_BYTES + 4)
        return false;
    layout->salt = file.subspan(at, salt_bytes);
    at += salt_bytes;
    layout->nonce = file.subspan(at, SEALED_NONCE_BYTES);
    at += SEALED_NONCE_BYTES;
    const uint32_t length = load32_be(file.data() + at);
    at += 4;
    if (file.size() - at < SEALED_TAG_BYTES || file.size() - at - SEALED_TAG_BYTES != length)
        return false;
    layout->associated = file.first(at);
    layout->values = file.subspan(at, length);
    layout->tag = file.subspan(at + length);
    return true;
}

bool load_libcrypto()
{
    StdkeyError error{};
    if (libcrypto_loader_open(&error))
        return true;
    log_debug("%s", error.text);
    return false;
}

struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

// The AES key for a passphrase and salt; false when libcrypto refuses (out
// of memory, for one). The context's copy of the passphrase is wiped when
// the context is freed.
bool derive_key(std::string_view passphrase, std::span<const uint8_t> salt, const SealedParams& params,
                uint8_t (&key)[KEY_BYTES])
{
    const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr));
    if (kdf == nullptr)
        return false;
    const std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(EVP_KDF_CTX_new(kdf.get()));
    if (context == nullptr)
        return false;
    uint64_t n = uint64_t{1} << params.log2_n;
    uint32_t r = params.r;
    uint32_t p = params.p;
    // scrypt's own memory limit, 32 MiB, is below the default: allow what
    // these parameters need, which the bound keeps near 1 GiB at most.
    uint64_t memory = 128 * uint64_t{r} * (n + 2) + 128 * uint64_t{r} * p;
    // Parameters are only read, through pointers that are not const.
    const OSSL_PARAM list[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(passphrase.data()),
                                          passphrase.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &memory),
        OSSL_PARAM_construct_end(),
    };
    return EVP_KDF_derive(context.get(), key, sizeof key, list) == 1;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

int as_int(size_t size)
{
    return static_cast<int>(size);
}

// Encrypts plain into out (plain.size() bytes) and writes the tag.
bool gcm_seal(const uint8_t (&key)[KEY_BYTES], std::span<const uint8_t> nonce, std::span<const uint8_t> associated,
              std::span<const uint8_t> plain, uint8_t* out, uint8_t* tag)
{
    const CipherContextPtr context(EVP_CIPHER_CTX_new());
    int length = 0;
    return context != nullptr &&
           EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce.data()) == 1 &&
           EVP_EncryptUpdate(context.get(), nullptr, &length, associated.data(), as_int(associated.size())) == 1 &&
           EVP_EncryptUpdate(context.get(), out, &length, plain.data(), as_int(plain.size())) == 1 &&
           EVP_EncryptFinal_ex(context.get(), out + length, &length) == 1 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, SEALED_TAG_BYTES, tag) == 1;
}

// Decrypts the values of layout into out; false when the tag does not match.
bool gcm_open(const uint8_t (&key)[KEY_BYTES], const SealedLayout& layout, uint8_t* out)
{
    const CipherContextPtr context(EVP_CIPHER_CTX_new());
    int length = 0;
    // GCM takes the expected tag through a non-const pointer but only reads it.
    auto* const tag = const_cast<uint8_t*>(layout.tag.data());
    return context != nullptr &&
           EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, layout.nonce.data()) == 1 &&
           EVP_DecryptUpdate(context.get(), nullptr, &length, layout.associated.data(),
                             as_int(layout.associated.size())) == 1 &&
           EVP_DecryptUpdate(context.get(), out, &length, layout.values.data(), as_int(layout.values.size())) == 1 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, SEALED_TAG_BYTES, tag) == 1 &&
           EVP_DecryptFinal_ex(context.get(), out + length, &length) == 1;
}

// Whether plain is exactly four integers, so reading them cannot run past it.
bool values_whole(std::span<const uint8_t> plain)
{
    size_t at = 0;
    for (int i = 0; i < 4; i++) {
        if (plain.size() - at < 2)
            return false;
        const size_t bytes = (size_t{plain[at]} << 8 | plain[at + 1]) + 7;
        at += 2;
        if (plain.size() - at < bytes / 8)
            return false;
        at += bytes / 8;
    }
    return at == plain.size();
}

}  // namespace

bool sealed_params_in_bound(const SealedParams& params)
{
    if (params.log2_n < 1 || params.log2_n > 20 || params.r < 1 || params.r > 32 || params.p < 1 || params.p > 16)
        return false;
    const uint64_t n = uint64_t{1} << params.log2_n;
    return 128 * n * params.r <= MEMORY_BOUND && n * params.r * params.p <= WORK_BOUND;
}

int sealed_params_for_cost(uint32_t log2_n, SealedParams* params, bool* weak)
{
    const SealedParams chosen{log2_n, SEALED_DEFAULT_PARAMS.r, SEALED_DEFAULT_PARAMS.p};
    if (!sealed_params_in_bound(chosen))
        return 0;
    *params = chosen;
    *weak = log2_n < SEALED_LOG2_N_FLOOR;
    return 1;
}

void sealed_draw_nonces(RandomState* state, SealedNonces* nonces)
{
    for (uint8_t& byte : nonces->salt)
        byte = static_cast<uint8_t>(random_get_byte(state));
    for (uint8_t& byte : nonces->nonce)
        byte = static_cast<uint8_t>(random_get_byte(state));
}

SealedResult sealed_seal(Buffer* image, std::string_view passphrase, const RSAPrivateKey* key,
                         const SealedParams& params, const SealedNonces& nonces)
{
    if (!sealed_params_in_bound(params))
        return SealedResult::too_costly;
    if (!load_libcrypto())
        return SealedResult::no_libcrypto;
    uint8_t aes_key[KEY_BYTES];
    WipeGuard wipe_key(aes_key);
    if (!derive_key(passphrase, nonces.salt, params, aes_key))
        return SealedResult::failed;

    ScopedBuffer plain;
    buffer_put_private_values(plain.get(), *key);
    const uint32_t length = buffer_length(plain.get());

    const uint32_t given = buffer_length(image);
    buffer_put_byte(image, SEALED_KDF_SCRYPT);
    buffer_put_byte(image, static_cast<int>(params.log2_n));
    buffer_put_uint32(image, params.r);
    buffer_put_uint32(image, params.p);
    buffer_put_byte(image, SEALED_SALT_BYTES);
    buffer_append(image, nonces.salt, sizeof nonces.salt);
    buffer_append(image, nonces.nonce, sizeof nonces.nonce);
    buffer_put_uint32(image, length);
    const uint32_t associated = buffer_length(image);
    uint8_t* place = nullptr;
    buffer_extend(image, &place, length + SEALED_TAG_BYTES);
    // Taken after the extension, which may move the data.
    const std::span<const uint8_t> associated_bytes(buffer_data(image), associated);
    if (!gcm_seal(aes_key, nonces.nonce, associated_bytes, plain.span(), place, place + length)) {
        buffer_trim_tail(image, buffer_length(image) - given);
        return SealedResult::failed;
    }
    return SealedResult::ok;
}

SealedResult sealed_open(std::span<const uint8_t> file, size_t sealed_at, std::string_view passphrase,
                         RSAPrivateKey* key)
{
    SealedLayout layout{};
    if (!read_layout(file, sealed_at, &layout)) {
        log_debug("Bad key file.");
        return SealedResult::damaged;
    }
    if (!sealed_params_in_bound(layout.params)) {
        log_debug("Key file asks for a key derivation beyond the bound.");
        return SealedResult::too_costly;
    }
    if (!load_libcrypto())
        return SealedResult::no_libcrypto;
    uint8_t aes_key[KEY_BYTES];
    WipeGuard wipe_key(aes_key);
    if (!derive_key(passphrase, layout.salt, layout.params, aes_key))
        return SealedResult::failed;

    ScopedBuffer plain;
    uint8_t* place = nullptr;
    buffer_extend(plain.get(), &place, static_cast<uint32_t>(layout.values.size()));
    if (!gcm_open(aes_key, layout, place)) {
        if (!passphrase.empty())
            log_debug("Bad passphrase supplied for key file.");
        return SealedResult::wrong_passphrase;
    }
    // Authentic, so written by a holder of the passphrase; still read safely.
    if (!values_whole(plain.span())) {
        log_debug("Bad key file.");
        return SealedResult::damaged;
    }
    buffer_get_private_values(plain.get(), key);
    return SealedResult::ok;
}

int sealed_read_params(std::span<const uint8_t> file, size_t sealed_at, SealedParams* params)
{
    SealedLayout layout{};
    if (!read_layout(file, sealed_at, &layout))
        return 0;
    *params = layout.params;
    return 1;
}
