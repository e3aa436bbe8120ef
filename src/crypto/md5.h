// MD5 message digest (RFC 1321) and its bare compression function.
#pragma once

#include <cstdint>

struct MD5Context {
    uint32_t state[4];      // chaining value A, B, C, D
    uint32_t bit_count[2];  // input length in bits mod 2^64, low word first
    uint8_t block[64];      // input not yet compressed
};

// Starts a digest: the RFC 1321 initial value and a zero bit count.
void md5_init(MD5Context* ctx);

// Feeds len bytes; any number of calls of any length, 0 included.
void md5_update(MD5Context* ctx, const uint8_t* data, uint32_t len);

// Writes the 16-byte digest, then wipes the whole context.
void md5_final(uint8_t digest[16], MD5Context* ctx);

// One compression of a 64-byte block into state (updated in place). The block
// is read as 16 little-endian words byte by byte, so neither byte order nor
// alignment matters. Keeps no copy of the block.
void md5_transform(uint32_t state[4], const uint8_t block[64]);
