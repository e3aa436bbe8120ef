// see keyfile.h
#include "keyfile/keyfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/cipher.h"
#include "keyfile/bufaux.h"
#include "keyfile/buffer.h"
#include "keyfile/input.h"
#include "keyfile/output.h"
#include "support/bytes.h"
#include "support/log.h"
#include "support/secret_integer.h"
#include "support/wipe.h"
#include "support/xmalloc.h"

namespace {

constexpr char KEYFILE_MAGIC[] = "ZEF PRIVATE KEY FILE FORMAT 1.1\n";
constexpr uint32_t KEYFILE_MAGIC_LENGTH = sizeof KEYFILE_MAGIC - 1;  // 32, without the 0x00 end byte
static_assert(KEYFILE_MAGIC_LENGTH == 32);

// Copies the bytes of a key file into image and consumes its magic and end
// byte. Returns 1, or 0 when they are too many or not a key file.
int open_image(std::span<const uint8_t> bytes, Buffer* image)
{
    if (bytes.size() > KEYFILE_MAX_SIZE) {
        log_debug("Authentication file too big.");
        return 0;
    }
    if (!keyfile_has_magic(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        log_debug("Bad key file.");
        return 0;
    }
    buffer_append(image, bytes.data(), static_cast<uint32_t>(bytes.size()));
    buffer_skip(image, KEYFILE_MAGIC_LENGTH + 1);
    return 1;
}

bool cipher_is_supported(int cipher)
{
    return cipher >= 0 && cipher < 32 && ((cipher_supported_mask() >> cipher) & 1) != 0;
}

// The block ciphers in chaining mode take whole 8-byte blocks only; a file
// that says otherwise is damaged and is not decrypted at all.
bool encrypted_length_fits(int cipher, uint32_t length)
{
    return (cipher != CIPHER_DES && cipher != CIPHER_3DES) || length % 8 == 0;
}

// Four check bytes, d, u, p, q and zero padding to a multiple of 8.
void put_private_part(Buffer* part, const RSAPrivateKey* key, RandomState* state)
{
    uint8_t check[4];
    WipeGuard wipe_check(check);
    check[0] = static_cast<uint8_t>(random_get_byte(state));
    check[1] = static_cast<uint8_t>(random_get_byte(state));
    check[2] = check[0];
    check[3] = check[1];
    buffer_append(part, check, sizeof check);
    buffer_put_private_values(part, *key);
    while (buffer_length(part) % 8 != 0)
        buffer_put_byte(part, 0);
}

void put_clear_part(Buffer* image, int32_t cipher, const RSAPrivateKey* key, const char* comment)
{
    for (uint32_t i = 0; i < KEYFILE_MAGIC_LENGTH; i++)
        buffer_put_byte(image, KEYFILE_MAGIC[i]);
    buffer_put_byte(image, 0);
    buffer_put_byte(image, cipher);
    buffer_put_uint32(image, 0);
    buffer_put_uint32(image, key->bits);
    buffer_put_mpz(image, key->n);
    buffer_put_mpz(image, key->e);
    buffer_put_string(image, comment, static_cast<uint32_t>(std::strlen(comment)));
}

// Builds the private part and appends it to image encrypted in one call.
void put_encrypted_part(Buffer* image, int32_t cipher, const char* passphrase, const RSAPrivateKey* key,
                        RandomState* state)
{
    ScopedBuffer part;
    put_private_part(part.get(), key, state);
    const uint32_t length = buffer_length(part.get());
    uint8_t* place = nullptr;
    buffer_extend(image, &place, length);
    CipherContext context;
    WipeGuard wipe_context(context);
    cipher_set_passphrase_key(&context, cipher, passphrase, 1);
    cipher_encrypt(&context, place, buffer_data(part.get()), length);
}

// Decrypts everything left in image into plain (one call from a fresh context).
void decrypt_rest(Buffer* image, Buffer* plain, int32_t cipher, const char* passphrase)
{
    const uint32_t length = buffer_length(image);
    uint8_t* place = nullptr;
    buffer_extend(plain, &place, length);
    CipherContext context;
    WipeGuard wipe_context(context);
    cipher_set_passphrase_key(&context, cipher, passphrase, 0);
    cipher_decrypt(&context, place, buffer_data(image), length);
}

// Reads the check bytes; 1 when they repeat as the writer made them.
int check_bytes_match(Buffer* plain)
{
    int check[4] = {};
    WipeGuard wipe_check(check);
    check[0] = buffer_get_byte(plain);
    check[1] = buffer_get_byte(plain);
    check[2] = buffer_get_byte(plain);
    if (check[0] != check[2])
        return 0;
    check[3] = buffer_get_byte(plain);
    return check[1] == check[3];
}

// Whether the decrypted d, u, p, q belong to the clear n and e: p q = n,
// u p = 1 mod q, e d = 1 mod p - 1 and mod q - 1. The check bytes alone let
// one wrong passphrase in 65536 through, with garbage for the values.
bool values_form_the_key(const RSAPrivateKey* key)
{
    // p or q below 2 would make a modulus of 0 or 1 below.
    if (mpz_cmp_ui(key->p, 2) < 0 || mpz_cmp_ui(key->q, 2) < 0)
        return false;
    SecretInteger product, modulus, one;
    mpz_set_ui(one.v, 1);
    mpz_mul(product.v, key->p, key->q);
    bool ok = mpz_cmp(product.v, key->n) == 0;
    mpz_mul(product.v, key->u, key->p);
    ok = ok && mpz_congruent_p(product.v, one.v, key->q);
    mpz_mul(product.v, key->e, key->d);
    mpz_sub_ui(modulus.v, key->p, 1);
    ok = ok && mpz_congruent_p(product.v, one.v, modulus.v);
    mpz_sub_ui(modulus.v, key->q, 1);
    ok = ok && mpz_congruent_p(product.v, one.v, modulus.v);
    return ok;
}

// Decrypts the private part and reads d, u, p, q into key. Returns 1, or 0
// (nothing initialised) for a damaged file or a wrong passphrase.
int load_private_part(Buffer* image, int cipher, const char* passphrase, RSAPrivateKey* key)
{
    if (!cipher_is_supported(cipher)) {
        // cipher_name ends the program for a number that has no cipher at all.
        log_debug("Unsupported cipher %.100s used in key file.", cipher_name(cipher));
        return 0;
    }
    if (!encrypted_length_fits(cipher, buffer_length(image))) {
        log_debug("Bad key file.");
        return 0;
    }
    ScopedBuffer plain;
    decrypt_rest(image, plain.get(), cipher, passphrase);
    if (!check_bytes_match(plain.get())) {
        if (passphrase[0] != '\0')
            log_debug("Bad passphrase supplied for key file.");
        return 0;
    }
    buffer_get_private_values(plain.get(), key);
    if (!values_form_the_key(key)) {
        if (passphrase[0] != '\0')
            log_debug("Bad passphrase supplied for key file.");
        mpz_clear(key->d);
        mpz_clear(key->u);
        mpz_clear(key->p);
        mpz_clear(key->q);
        return 0;
    }
    return 1;
}

// The clear part with SEALED_CIPHER, then the sealed part under a salt and
// nonce drawn from state. Image is left as it was when sealing fails.
SealedResult encode_sealed(const char* passphrase, const RSAPrivateKey* key, const char* comment,
                           RandomState* state, Buffer* image, const SealedParams& params)
{
    ScopedBuffer clear;
    put_clear_part(clear.get(), SEALED_CIPHER, key, comment);
    SealedNonces nonces;
    WipeGuard wipe_nonces(nonces);
    sealed_draw_nonces(state, &nonces);
    const SealedResult result = sealed_seal(clear.get(), passphrase, key, params, nonces);
    if (result == SealedResult::ok)
        buffer_append(image, buffer_data(clear.get()), buffer_length(clear.get()));
    return result;
}

// Opens the sealed part that follows the clear part at clear_end; the
// values must also form the key of the clear part, as a classic file's do.
bool open_sealed_part(std::span<const uint8_t> bytes, size_t clear_end, const char* passphrase,
                      RSAPrivateKey* key, SealedResult* why)
{
    *why = sealed_open(bytes, clear_end, passphrase, key);
    if (*why != SealedResult::ok) {
        log_debug("Could not open the sealed key file.");
        return false;
    }
    if (values_form_the_key(key))
        return true;
    mpz_clear(key->d);
    mpz_clear(key->u);
    mpz_clear(key->p);
    mpz_clear(key->q);
    *why = SealedResult::damaged;
    return false;
}

}  // namespace

int keyfile_has_magic(const uint8_t* data, uint32_t size)
{
    return size >= KEYFILE_MAGIC_LENGTH + 1 && std::memcmp(data, KEYFILE_MAGIC, KEYFILE_MAGIC_LENGTH + 1) == 0;
}

SealedResult keyfile_encode_private(const char* passphrase, const RSAPrivateKey* key, const char* comment,
                                    RandomState* state, Buffer* image, const KeyFileFormat& format)
{
    if (keyfile_seals(passphrase, format))
        return encode_sealed(passphrase, key, comment, state, image, format.params);
    const int32_t cipher = passphrase[0] == '\0' ? CIPHER_NONE : CIPHER_IDEA;
    put_clear_part(image, cipher, key, comment);
    put_encrypted_part(image, cipher, passphrase, key, state);
    return SealedResult::ok;
}

int keyfile_save_private(const char* filename, const char* passphrase, const RSAPrivateKey* key,
                         const char* comment, RandomState* state, const KeyFileFormat& format)
{
    ScopedBuffer image;
    if (keyfile_encode_private(passphrase, key, comment, state, image.get(), format) != SealedResult::ok) {
        log_debug("Could not seal key file %.200s.", filename);
        errno = EINVAL;
        return 0;
    }
    OutputEntry entry;
    OutputOutcome outcome = keyfile_check_output(filename, nullptr, &entry);
    if (outcome.ok())
        outcome = keyfile_commit_file(filename, image.span(), OutputContent::secret, ExpectedOutput{entry}, nullptr);
    if (outcome.ok())
        return 1;
    // What is at the name is no file of ours to replace.
    const int saved = outcome.result == OUTPUT_FAILED    ? outcome.error
                      : outcome.result == OUTPUT_CHANGED ? EAGAIN
                                                         : EEXIST;
    log_debug("Write to key file %.200s failed: %.100s", filename, std::strerror(saved));
    errno = saved;
    return 0;
}

int keyfile_parse_private(std::span<const uint8_t> bytes, const char* passphrase, RSAPrivateKey* key,
                          char** comment_return, SealedResult* why)
{
    if (comment_return != nullptr)
        *comment_return = nullptr;
    SealedResult ignored = SealedResult::ok;
    if (why == nullptr)
        why = &ignored;
    *why = SealedResult::wrong_passphrase;
    ScopedBuffer image;
    if (!open_image(bytes, image.get()))
        return 0;
    const int cipher = buffer_get_byte(image.get());
    (void)buffer_get_uint32(image.get());
    key->bits = buffer_get_uint32(image.get());
    mpz_init(key->n);
    buffer_get_mpz(image.get(), key->n);
    mpz_init(key->e);
    buffer_get_mpz(image.get(), key->e);
    char* const comment = buffer_get_string(image.get(), nullptr);
    const size_t clear_end = bytes.size() - buffer_length(image.get());
    // A sealed part is opened before the classic ciphers are looked at,
    // which know nothing of its number.
    const bool opened = cipher == SEALED_CIPHER ? open_sealed_part(bytes, clear_end, passphrase, key, why)
                                                : load_private_part(image.get(), cipher, passphrase, key) == 1;
    if (opened) {
        *why = SealedResult::ok;
        if (comment_return != nullptr)
            *comment_return = comment;
        else
            xfree(comment);
        return 1;
    }
    mpz_clear(key->n);
    mpz_clear(key->e);
    xfree(comment);
    return 0;
}

int keyfile_parse_public(std::span<const uint8_t> bytes, RSAPublicKey* key, char** comment_return,
                         int* cipher_return)
{
    ScopedBuffer image;
    if (!open_image(bytes, image.get()))
        return 0;
    const int cipher = buffer_get_byte(image.get());  // any value will do here
    (void)buffer_get_uint32(image.get());  // reserved
    key->bits = buffer_get_uint32(image.get());
    mpz_init(key->n);
    buffer_get_mpz(image.get(), key->n);
    mpz_init(key->e);
    buffer_get_mpz(image.get(), key->e);
    if (comment_return != nullptr)
        *comment_return = buffer_get_string(image.get(), nullptr);
    if (cipher_return != nullptr)
        *cipher_return = cipher;
    return 1;
}

int keyfile_needs_passphrase(int cipher)
{
    return cipher != CIPHER_NONE;
}

int keyfile_load_private(const char* filename, const char* passphrase, RSAPrivateKey* key,
                         char** comment_return, SealedResult* why)
{
    if (why != nullptr)
        *why = SealedResult::wrong_passphrase;
    ScopedBuffer bytes;
    if (keyfile_read_file(filename, KEYFILE_MAX_SIZE, bytes.get(), nullptr) != READ_OK) {
        if (comment_return != nullptr)
            *comment_return = nullptr;
        return 0;
    }
    return keyfile_parse_private(buffer_span(bytes.get()), passphrase, key, comment_return, why);
}

int keyfile_load_public(const char* filename, RSAPublicKey* key, char** comment_return, int* cipher_return)
{
    ScopedBuffer bytes;
    if (keyfile_read_file(filename, KEYFILE_MAX_SIZE, bytes.get(), nullptr) != READ_OK)
        return 0;
    return keyfile_parse_public(buffer_span(bytes.get()), key, comment_return, cipher_return);
}

namespace {

// Moves *at past a field of size bytes; false when fewer remain.
bool skip_field(std::span<const uint8_t> bytes, size_t* at, size_t size)
{
    if (bytes.size() - *at < size)
        return false;
    *at += size;
    return true;
}

// Moves *at past an integer field: 16 bits of bit count, then its bytes.
bool skip_integer(std::span<const uint8_t> bytes, size_t* at)
{
    if (bytes.size() - *at < 2)
        return false;
    const uint32_t bits = uint32_t{bytes[*at]} << 8 | bytes[*at + 1];
    return skip_field(bytes, at, 2 + (bits + 7) / 8);
}

}  // namespace

int keyfile_clear_part_whole(std::span<const uint8_t> bytes)
{
    if (bytes.size() > KEYFILE_MAX_SIZE || !keyfile_has_magic(bytes.data(), static_cast<uint32_t>(bytes.size())))
        return 0;
    size_t at = KEYFILE_MAGIC_LENGTH + 1;
    if (!skip_field(bytes, &at, 1 + 4 + 4) || !skip_integer(bytes, &at) || !skip_integer(bytes, &at) ||
        bytes.size() - at < 4)
        return 0;
    const uint32_t length = load32_be(&bytes[at]);
    return length <= MAX_STRING_LENGTH && bytes.size() - at - 4 >= length ? 1 : 0;
}

int keyfile_sealed_params(std::span<const uint8_t> bytes, SealedParams* params)
{
    if (!keyfile_clear_part_whole(bytes) || bytes[KEYFILE_MAGIC_LENGTH + 1] != SEALED_CIPHER)
        return 0;
    size_t at = KEYFILE_MAGIC_LENGTH + 1 + 1 + 4 + 4;
    skip_integer(bytes, &at);
    skip_integer(bytes, &at);
    at += 4 + load32_be(&bytes[at]);
    SealedParams ignored{};
    return sealed_read_params(bytes, at, params != nullptr ? params : &ignored);
}
