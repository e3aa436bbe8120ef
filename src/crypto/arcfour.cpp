// see arcfour.h
#include "crypto/arcfour.h"

#include "support/log.h"

void arcfour_set_key(ArcfourState* state, const uint8_t* key, uint32_t len)
{
    if (len == 0)
        fatal_exit("arcfour: assertion failed: key_len > 0");
    state->x = 0;
    state->y = 0;
    for (uint32_t i = 0; i < 256; i++)
        state->sbox[i] = static_cast<uint8_t>(i);
    uint32_t j = 0;
    uint32_t k = 0;
    for (uint32_t i = 0; i < 256; i++) {
        const uint8_t t = state->sbox[i];
        j = (j + key[k] + t) & 0xff;
        state->sbox[i] = state->sbox[j];
        state->sbox[j] = t;
        if (++k == len)
            k = 0;
    }
}

uint8_t arcfour_next_byte(ArcfourState* state)
{
    state->x = (state->x + 1) & 0xff;
    const uint8_t a = state->sbox[state->x];
    state->y = (state->y + a) & 0xff;
    const uint8_t b = state->sbox[state->y];
    state->sbox[state->y] = a;
    state->sbox[state->x] = b;
    return state->sbox[(a + b) & 0xff];
}

void arcfour_encrypt(ArcfourState* state, uint8_t* dest, const uint8_t* src, uint32_t len)
{
    for (uint32_t i = 0; i < len; i++)
        dest[i] = static_cast<uint8_t>(src[i] ^ arcfour_next_byte(state));
}

void arcfour_decrypt(ArcfourState* state, uint8_t* dest, const uint8_t* src, uint32_t len)
{
    arcfour_encrypt(state, dest, src, len);
}
