// TSS, the system's own stream cipher: a 16384-byte pool built from the key
// with MD5, with plaintext and ciphertext fed back into it.
#pragma once

#include <cstdint>

inline constexpr uint32_t TSS_POOL_BYTES = 16384;

struct TSSState {
    uint8_t pool[TSS_POOL_BYTES];
    uint8_t key_block[32];
    int32_t position;  // pool cell of the last processed byte; 0 after keying
};

// Keys the state. Returns 1 when keyed, 0 (state unchanged) when state or
// key is null or len is 0 or less.
int tss_set_key(TSSState* state, const uint8_t* key, int32_t len);

// Transform len bytes in place; always return 1. Any cut into calls gives the
// same bytes.
int tss_encrypt(TSSState* state, uint8_t* buf, uint32_t len);
int tss_decrypt(TSSState* state, uint8_t* buf, uint32_t len);

// The rekeying step run before every 16384th byte.
void tss_refresh(TSSState* state);
