// IDEA block cipher (encryption direction only) in 64-bit CFB mode.
#pragma once

#include <cstdint>

// The 52 encryption subkeys.
struct IDEAKeySchedule {
    uint16_t keys[52];
};

// Builds the schedule from 16 key bytes (eight big-endian 16-bit words).
void idea_set_key(IDEAKeySchedule* schedule, const uint8_t key[16]);

// Multiplication modulo 65537, where 0 stands for 65536.
uint16_t idea_mul(uint16_t a, uint16_t b);

// Encrypts one block given as two words (X1:X2 in in_high, X3:X4 in in_low);
// the result goes to out[0] and out[1] in the same form.
void idea_encrypt_block(const IDEAKeySchedule* schedule, uint32_t in_high, uint32_t in_low, uint32_t out[2]);

// CFB over any length; iv is the feedback register, read at the start and
// updated at the end. dest may equal src. A short last segment reads and
// writes only its own bytes.
void idea_cfb_encrypt(const IDEAKeySchedule* schedule, uint8_t iv[8], uint8_t* dest, const uint8_t* src,
                      uint32_t len);
void idea_cfb_decrypt(const IDEAKeySchedule* schedule, uint8_t iv[8], uint8_t* dest, const uint8_t* src,
                      uint32_t len);
