// ARCFOUR stream cipher (RC4-compatible), keystream from its first byte.
#pragma once

#include <cstdint>

struct ArcfourState {
    uint32_t x;
    uint32_t y;
    uint8_t sbox[256];
};

// Keys the state with the standard key scheduling; only the first 256 key
// bytes can matter. len must be at least 1: a length of 0 is an internal
// consistency failure that ends the program through fatal_exit with
// "arcfour: assertion failed: key_len > 0".
void arcfour_set_key(ArcfourState* state, const uint8_t* key, uint32_t len);

// Advances the state and returns the next keystream byte.
uint8_t arcfour_next_byte(ArcfourState* state);

// dest[i] = src[i] ^ keystream, in order; dest may equal src (no other
// overlap). Decryption is the same operation. Any cut into calls gives the
// same bytes.
void arcfour_encrypt(ArcfourState* state, uint8_t* dest, const uint8_t* src, uint32_t len);
void arcfour_decrypt(ArcfourState* state, uint8_t* dest, const uint8_t* src, uint32_t len);
