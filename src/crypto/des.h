// DES (FIPS 46) on 8-byte blocks, in CBC mode with a caller-held chaining
// value, and triple DES as three CBC passes, each with its own chaining value.
#pragma once

#include <cstdint>

// The 16 round keys of one DES key, two 32-bit words per round, in the form
// the table-driven round function consumes.
struct DESKeySchedule {
    uint32_t words[32];
};

// Builds the round keys from 8 key bytes. Parity bits (the low bit of each
// byte) are ignored; no weak-key check.
void des_set_key(const uint8_t key[8], DESKeySchedule* schedule);

// One block: encrypts when encrypt is non-zero, decrypts otherwise.
// in and out may be the same block.
void des_crypt_block(const uint8_t in[8], uint8_t out[8], const DESKeySchedule* schedule, int encrypt);

// CBC over len bytes. len must be a multiple of 8; otherwise, before anything
// is read or written, the program ends through fatal_exit with
// "des_cbc_encrypt: length %u is not a multiple of 8" (the function's own
// name). iv is read at the start and holds the last ciphertext block
// afterwards (unchanged for len 0). dest may equal src; each source block is
// read before its destination block is written.
void des_cbc_encrypt(const DESKeySchedule* schedule, uint8_t iv[8], uint8_t* dest, const uint8_t* src,
                     uint32_t len);
void des_cbc_decrypt(const DESKeySchedule* schedule, uint8_t iv[8], uint8_t* dest, const uint8_t* src,
                     uint32_t len);

// Triple DES: encrypt-CBC with key1, decrypt-CBC with key2, encrypt-CBC with
// key3, each pass over the whole length with its own chaining value; decrypt
// undoes them in reverse. Same length rule as the CBC calls, checked once on
// entry and reported under "des3_cbc_encrypt" / "des3_cbc_decrypt".
void des3_cbc_encrypt(const DESKeySchedule* key1, uint8_t iv1[8], const DESKeySchedule* key2, uint8_t iv2[8],
                      const DESKeySchedule* key3, uint8_t iv3[8], uint8_t* dest, const uint8_t* src,
                      uint32_t len);
void des3_cbc_decrypt(const DESKeySchedule* key1, uint8_t iv1[8], const DESKeySchedule* key2, uint8_t iv2[8],
                      const DESKeySchedule* key3, uint8_t iv3[8], uint8_t* dest, const uint8_t* src,
                      uint32_t len);
