// see cipher.h
#include "crypto/cipher.h"

#include <algorithm>
#include <cstring>

#include "crypto/md5.h"
#include "support/log.h"
#include "support/wipe.h"

namespace {

// Indexed by cipher number; the numbers are stored in key files.
constexpr const char* kCipherNames[] = {"none", "idea", "des", "3des", "tss", "arcfour"};
constexpr int32_t kCipherCount = sizeof kCipherNames / sizeof kCipherNames[0];

constexpr size_t kKeyBufferBytes = 32;

void copy_bytes(uint8_t* dest, const uint8_t* src, uint32_t len)
{
    if (dest != src && len > 0)
        std::memmove(dest, src, len);
}

// Keys the selected cipher from the zero-padded key buffer (block ciphers) or
// from the caller's whole key (stream ciphers).
void key_cipher(CipherContext* context, int32_t cipher, const uint8_t* key, int32_t key_len,
                const uint8_t buffer[kKeyBufferBytes])
{
    switch (cipher) {
    case CIPHER_NONE:
        break;
    case CIPHER_IDEA:
        if (key_len < 16)
            log_error("Key length %d is insufficient for IDEA.", key_len);
        idea_set_key(&context->idea.key, buffer);
        break;
    case CIPHER_DES:
        if (key_len < 8)
            log_error("Key length %d is insufficient for DES.", key_len);
        des_set_key(buffer, &context->des.key);
        break;
    case CIPHER_3DES:
        if (key_len < 16)
            log_error("Key length %d is insufficient for 3DES.", key_len);
        des_set_key(buffer, &context->des3.key1);
        des_set_key(buffer + 8, &context->des3.key2);
        // Two-key triple DES (16 bytes or fewer) uses the first key again.
        des_set_key(key_len > 16 ? buffer + 16 : buffer, &context->des3.key3);
        break;
    case CIPHER_TSS:
        if (key_len < 8)
            log_error("Key length %d is insufficient for TSS.", key_len);
        // A refused key (length 0) leaves the wiped state: still usable.
        (void)tss_set_key(&context->tss, key, key_len);
        break;
    case CIPHER_ARCFOUR:
        arcfour_set_key(&context->arcfour, key, key_len > 0 ? static_cast<uint32_t>(key_len) : 0);
        break;
    default:
        fatal_exit("cipher_set_key: unknown cipher: %d", cipher);
    }
}

}  // namespace

uint32_t cipher_supported_mask()
{
    return (uint32_t{1} << kCipherCount) - 1;
}

const char* cipher_name(int32_t cipher)
{
    if (cipher < 0 || cipher >= kCipherCount)
        fatal_exit("cipher_name: bad cipher number: %d", cipher);
    return kCipherNames[cipher];
}

int32_t cipher_number_from_name(const char* name)
{
    if (name == nullptr)
        return -1;
    if (std::strcmp(name, "rc4") == 0)
        return CIPHER_ARCFOUR;
    for (int32_t i = 0; i < kCipherCount; i++)
        if (std::strcmp(name, kCipherNames[i]) == 0)
            return i;
    return -1;
}

void cipher_set_key(CipherContext* context, int32_t cipher, const uint8_t* key, int32_t key_len, int encrypt_flag)
{
    (void)encrypt_flag;  // every cipher is keyed the same way for both directions
    secure_wipe(context, sizeof *context);
    context->cipher = cipher;

    uint8_t buffer[kKeyBufferBytes] = {};
    WipeGuard<uint8_t[kKeyBufferBytes]> wipe_buffer(buffer);
    const size_t copied = key_len <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(key_len), kKeyBufferBytes);
    if (copied > 0)
        std::memcpy(buffer, key, copied);

    key_cipher(context, cipher, key, key_len, buffer);
}

void cipher_set_passphrase_key(CipherContext* context, int32_t cipher, const char* passphrase, int encrypt_flag)
{
    MD5Context md5;
    WipeGuard<MD5Context> wipe_md5(md5);
    uint8_t digest[16];
    WipeGuard<uint8_t[16]> wipe_digest(digest);

    md5_init(&md5);
    md5_update(&md5, reinterpret_cast<const uint8_t*>(passphrase), static_cast<uint32_t>(std::strlen(passphrase)));
    md5_final(digest, &md5);
    cipher_set_key(context, cipher, digest, sizeof digest, encrypt_flag);
}

void cipher_encrypt(CipherContext* context, uint8_t* dest, const uint8_t* src, uint32_t len)
{
    switch (context->cipher) {
    case CIPHER_NONE:
        copy_bytes(dest, src, len);
        break;
    case CIPHER_IDEA:
        idea_cfb_encrypt(&context->idea.key, context->idea.iv, dest, src, len);
        break;
    case CIPHER_DES:
        des_cbc_encrypt(&context->des.key, context->des.iv, dest, src, len);
        break;
    case CIPHER_3DES: {
        CipherDes3State& d = context->des3;
        des3_cbc_encrypt(&d.key1, d.iv1, &d.key2, d.iv2, &d.key3, d.iv3, dest, src, len);
        break;
    }
    case CIPHER_TSS:
        copy_bytes(dest, src, len);
        tss_encrypt(&context->tss, dest, len);
        break;
    case CIPHER_ARCFOUR:
        arcfour_encrypt(&context->arcfour, dest, src, len);
        break;
    default:
        fatal_exit("cipher_encrypt: unknown cipher: %d", context->cipher);
    }
}

void cipher_decrypt(CipherContext* context, uint8_t* dest, const uint8_t* src, uint32_t len)
{
    switch (context->cipher) {
    case CIPHER_NONE:
        copy_bytes(dest, src, len);
        break;
    case CIPHER_IDEA:
        idea_cfb_decrypt(&context->idea.key, context->idea.iv, dest, src, len);
        break;
    case CIPHER_DES:
        des_cbc_decrypt(&context->des.key, context->des.iv, dest, src, len);
        break;
    case CIPHER_3DES: {
        CipherDes3State& d = context->des3;
        des3_cbc_decrypt(&d.key1, d.iv1, &d.key2, d.iv2, &d.key3, d.iv3, dest, src, len);
        break;
    }
    case CIPHER_TSS:
        copy_bytes(dest, src, len);
        tss_decrypt(&context->tss, dest, len);
        break;
    case CIPHER_ARCFOUR:
        arcfour_decrypt(&context->arcfour, dest, src, len);
        break;
    default:
        fatal_exit("cipher_decrypt: unknown cipher: %d", context->cipher);
    }
}
