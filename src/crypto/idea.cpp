// see idea.h
#include "crypto/idea.h"

#include <cstring>

#include "support/bytes.h"
#include "support/wipe.h"

void idea_set_key(IDEAKeySchedule* schedule, const uint8_t key[16])
{
    uint16_t* k = schedule->keys;
    for (int i = 0; i < 8; i++)
        k[i] = static_cast<uint16_t>((key[2 * i] << 8) | key[2 * i + 1]);
    for (int i = 8; i < 52; i++) {
        const int g = i - i % 8;
        const int j = i % 8;
        const uint16_t* prev = k + g - 8;
        k[i] = static_cast<uint16_t>((prev[(j + 1) % 8] << 9) | (prev[(j + 2) % 8] >> 7));
    }
}

uint16_t idea_mul(uint16_t a, uint16_t b)
{
    const uint32_t p = uint32_t{a} * uint32_t{b};
    if (p == 0)
        return static_cast<uint16_t>(1 - (a == 0 ? b : a));
    const uint32_t lo = p & 0xffff;
    const uint32_t hi = p >> 16;
    return static_cast<uint16_t>(lo - hi + (lo < hi ? 1 : 0));
}

void idea_encrypt_block(const IDEAKeySchedule* schedule, uint32_t in_high, uint32_t in_low, uint32_t out[2])
{
    const uint16_t* k = schedule->keys;
    uint16_t x1 = static_cast<uint16_t>(in_high >> 16);
    uint16_t x2 = static_cast<uint16_t>(in_high);
    uint16_t x3 = static_cast<uint16_t>(in_low >> 16);
    uint16_t x4 = static_cast<uint16_t>(in_low);
    for (int round = 0; round < 8; round++, k += 6) {
        x1 = idea_mul(x1, k[0]);
        x2 = static_cast<uint16_t>(x2 + k[1]);
        x3 = static_cast<uint16_t>(x3 + k[2]);
        x4 = idea_mul(x4, k[3]);
        uint16_t t0 = idea_mul(static_cast<uint16_t>(x1 ^ x3), k[4]);
        const uint16_t t1 = idea_mul(static_cast<uint16_t>((x2 ^ x4) + t0), k[5]);
        t0 = static_cast<uint16_t>(t0 + t1);
        x1 = static_cast<uint16_t>(x1 ^ t1);
        x4 = static_cast<uint16_t>(x4 ^ t0);
        const uint16_t old_x2 = x2;
        x2 = static_cast<uint16_t>(x3 ^ t1);
        x3 = static_cast<uint16_t>(old_x2 ^ t0);
    }
    const uint16_t y1 = idea_mul(x1, k[0]);
    const uint16_t y2 = static_cast<uint16_t>(x3 + k[1]);
    const uint16_t y3 = static_cast<uint16_t>(x2 + k[2]);
    const uint16_t y4 = idea_mul(x4, k[3]);
    out[0] = (uint32_t{y1} << 16) | y2;
    out[1] = (uint32_t{y3} << 16) | y4;
}

namespace {

// keystream = E(register), as 8 bytes.
void encrypt_register(const IDEAKeySchedule* schedule, const uint8_t reg[8], uint8_t keystream[8])
{
    uint32_t out[2];
    idea_encrypt_block(schedule, load32_be(reg), load32_be(reg + 4), out);
    store32_be(keystream, out[0]);
    store32_be(keystream + 4, out[1]);
    secure_wipe(out, sizeof out);
}

// The register after a segment of n ciphertext bytes: shifted left by n
// bytes with the ciphertext appended (for n = 8, the ciphertext block).
void feed_back(uint8_t reg[8], const uint8_t* cipher, uint32_t n)
{
    std::memmove(reg, reg + n, 8 - n);
    std::memcpy(reg + 8 - n, cipher, n);
}

}  // namespace

void idea_cfb_encrypt(const IDEAKeySchedule* schedule, uint8_t iv[8], uint8_t* dest, const uint8_t* src,
                      uint32_t len)
{
    uint8_t keystream[8];
    WipeGuard keystream_guard(keystream);
    while (len > 0) {
        const uint32_t n = len < 8 ? len : 8;
        encrypt_register(schedule, iv, keystream);
        for (uint32_t i = 0; i < n; i++)
            dest[i] = static_cast<uint8_t>(src[i] ^ keystream[i]);
        feed_back(iv, dest, n);
        dest += n;
        src += n;
        len -= n;
    }
}

void idea_cfb_decrypt(const IDEAKeySchedule* schedule, uint8_t iv[8], uint8_t* dest, const uint8_t* src,
                      uint32_t len)
{
    uint8_t keystream[8];
    uint8_t cipher[8];
    WipeGuard keystream_guard(keystream);
    while (len > 0) {
        const uint32_t n = len < 8 ? len : 8;
        encrypt_register(schedule, iv, keystream);
        std::memcpy(cipher, src, n);  // read before dest (maybe src) is written
        for (uint32_t i = 0; i < n; i++)
            dest[i] = static_cast<uint8_t>(cipher[i] ^ keystream[i]);
        feed_back(iv, cipher, n);
        dest += n;
        src += n;
        len -= n;
    }
}
