// IDEA block cipher (encryption direction only) in 64-bit CFB mode.
// Blocks and keys are big-endian 16-bit words, so the cipher equals standard
// IDEA on the bytes in order.
#pragma once

#include <cstdint>

// The 52 encryption subkeys.
struct IDEAKeySchedule {
    uint16_t keys[52];
};

// Builds the schedule from 16 key bytes (eight big-endian 16-bit words); each
// further group of eight subkeys is the previous 128 bits rotated left by 25.
void idea_set_key(IDEAKeySchedule* schedule, const uint8_t key[16]);

// Multiplication modulo 65537, where 0 stands for 65536. One 32-bit product,
// no division.
uint16_t idea_mul(uint16_t a, uint16_t b);

// Encrypts one block given as two words (X1:X2 in in_high, X3:X4 in in_low);
// the result goes to out[0] and out[1] in the same form.
void idea_encrypt_block(const IDEAKeySchedule* schedule, uint32_t in_high, uint32_t in_low, uint32_t out[2]);

// CFB over any length (0 writes nothing and leaves iv alone). iv is the
// feedback register, read at the start and updated at the end. dest may equal
// src; no other overlap. Each 8-byte segment is XORed with the encryption of
// the register, and the register becomes that ciphertext block, so after a
// length that is a multiple of 8 the register holds the last ciphertext block
// in both directions and a stream may be cut at multiples of 8.
// A short last segment of n bytes (1 to 7) reads and writes only its n bytes
// and then shifts the register left by n bytes, appending its n ciphertext
// bytes (one step of n-byte CFB). Both directions leave the same register,
// and a continuation never reuses the keystream block just spent. The
// keystream block is wiped before returning.
void idea_cfb_encrypt(const IDEAKeySchedule* schedule, uint8_t iv[8], uint8_t* dest, const uint8_t* src,
                      uint32_t len);
void idea_cfb_decrypt(const IDEAKeySchedule* schedule, uint8_t iv[8], uint8_t* dest, const uint8_t* src,
                      uint32_t len);
