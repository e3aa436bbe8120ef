// see tss.h
#include "crypto/tss.h"

#include "crypto/md5.h"
#include "support/wipe.h"

namespace {

constexpr uint32_t N = TSS_POOL_BYTES;

constexpr uint8_t rot(uint8_t v, int r) { return static_cast<uint8_t>((v << r) | (v >> (8 - r))); }

// The length in the first two bytes, then the key repeated from index 2 on
// (byte i is key[i mod len]); used for both the pool and the key block.
void fill_from_key(uint8_t* out, uint32_t count, const uint8_t* key, int32_t len)
{
    const uint32_t n = static_cast<uint32_t>(len);
    out[0] = static_cast<uint8_t>(n);
    out[1] = static_cast<uint8_t>(n >> 8);
    for (uint32_t i = 2; i < count; i++)
        out[i] = key[i % n];
}

// 17 steps: the digest of pool bytes 0 .. 16(s+1)-1, as they stand, replaces
// bytes 16s .. 16s+15.
void hash_chain(uint8_t* pool)
{
    MD5Context ctx;
    uint8_t digest[16];
    WipeGuard ctx_guard(ctx);
    WipeGuard digest_guard(digest);
    for (uint32_t s = 0; s <= 16; s++) {
        md5_init(&ctx);
        md5_update(&ctx, pool, 16 * (s + 1));
        md5_final(digest, &ctx);
        for (uint32_t i = 0; i < 16; i++)
            pool[16 * s + i] = digest[i];
    }
}

void mix(uint8_t* pool)
{
    for (uint32_t i = 0; i < N; i++) {
        const uint32_t j = (i + 1) % N;
        pool[j] ^= pool[i];
        const uint8_t a = pool[j];
        const uint8_t b = pool[i];
        const uint32_t k = (i + b + 2) % N;
        pool[k] ^= static_cast<uint8_t>((b << 6) | (a >> 2));
    }
}

// Moves to the next cell, refreshing when the position wraps to 0.
uint32_t advance(TSSState* state)
{
    state->position = static_cast<int32_t>((static_cast<uint32_t>(state->position) + 1) % N);
    if (state->position == 0)
        tss_refresh(state);
    return static_cast<uint32_t>(state->position);
}

void feed_plain(uint8_t* pool, uint32_t p, uint8_t v)
{
    pool[(p + 1) % N] ^= v;
    pool[(p + 3) % N] ^= rot(v, 6);
}

void feed_cipher(uint8_t* pool, uint32_t p, uint8_t w)
{
    pool[(p + 2) % N] ^= w;
    pool[(p + 4) % N] ^= rot(w, 3);
}

}  // namespace

int tss_set_key(TSSState* state, const uint8_t* key, int32_t len)
{
    if (state == nullptr || key == nullptr || len <= 0)
        return 0;
    state->position = 0;
    fill_from_key(state->pool, N, key, len);
    hash_chain(state->pool);
    mix(state->pool);
    fill_from_key(state->key_block, sizeof state->key_block, key, len);
    return 1;
}

void tss_refresh(TSSState* state)
{
    MD5Context ctx;
    uint8_t digest[16];
    WipeGuard ctx_guard(ctx);
    WipeGuard digest_guard(digest);
    md5_init(&ctx);
    md5_update(&ctx, state->key_block, sizeof state->key_block);
    md5_update(&ctx, state->pool + N - 16, 16);
    md5_final(digest, &ctx);
    for (uint32_t i = 0; i < 16; i++) {
        state->key_block[i] = digest[i];
        state->pool[i] ^= digest[i];
    }
}

int tss_encrypt(TSSState* state, uint8_t* buf, uint32_t len)
{
    for (uint32_t n = 0; n < len; n++) {
        const uint32_t p = advance(state);
        const uint8_t v = buf[n];
        feed_plain(state->pool, p, v);
        const uint8_t w = static_cast<uint8_t>(v ^ state->pool[p]);
        buf[n] = w;
        feed_cipher(state->pool, p, w);
    }
    return 1;
}

int tss_decrypt(TSSState* state, uint8_t* buf, uint32_t len)
{
    for (uint32_t n = 0; n < len; n++) {
        const uint32_t p = advance(state);
        const uint8_t w = buf[n];
        feed_cipher(state->pool, p, w);
        const uint8_t v = static_cast<uint8_t>(w ^ state->pool[p]);
        buf[n] = v;
        feed_plain(state->pool, p, v);
    }
    return 1;
}
