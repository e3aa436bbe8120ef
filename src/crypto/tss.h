// TSS, the system's own stream cipher: a 16384-byte pool built from the key
// with MD5 and a mixing pass; one keystream byte per data byte, with the
// plaintext and ciphertext fed back into the next pool cells, and the start
// of the pool refreshed from an MD5 digest every 16384 bytes.
#pragma once

#include <cstdint>

inline constexpr uint32_t TSS_POOL_BYTES = 16384;

struct TSSState {
    uint8_t pool[TSS_POOL_BYTES];
    uint8_t key_block[32];  // from the key; bytes 0 to 15 replaced at each refresh
    int32_t position;       // pool cell of the last processed byte; 0 after keying
};

// Keys the state from len key bytes (all of them count; the length itself
// enters the pool and the key block). Returns 1 when keyed, 0 when state or
// key is null or len is 0 or less, in which case nothing is changed. The MD5
// digests and contexts used are wiped.
int tss_set_key(TSSState* state, const uint8_t* key, int32_t len);

// Transform len bytes in place, byte by byte; always return 1. Both
// directions read the same keystream byte and leave the same state, and any
// cut into calls gives the same bytes. len 0 changes nothing.
int tss_encrypt(TSSState* state, uint8_t* buf, uint32_t len);
int tss_decrypt(TSSState* state, uint8_t* buf, uint32_t len);

// The rekeying step that encryption and decryption run before every 16384th
// byte: MD5 of the key block and the last 16 pool bytes replaces key block
// bytes 0 to 15 and is XORed into pool bytes 0 to 15. The digest is wiped.
void tss_refresh(TSSState* state);
