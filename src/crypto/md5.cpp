// see md5.h
#include "crypto/md5.h"

#include <cstring>

#include "support/bytes.h"
#include "support/wipe.h"

namespace {

constexpr uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

constexpr uint32_t f1(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
constexpr uint32_t f2(uint32_t x, uint32_t y, uint32_t z) { return f1(z, x, y); }
constexpr uint32_t f3(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t f4(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

template <uint32_t (*F)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t& w, uint32_t x, uint32_t y, uint32_t z, uint32_t data, int s)
{
    w += F(x, y, z) + data;
    w = rotl(w, s) + x;
}

}  // namespace

void md5_init(MD5Context* ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->bit_count[0] = 0;
    ctx->bit_count[1] = 0;
}

void md5_update(MD5Context* ctx, const uint8_t* data, uint32_t len)
{
    const uint32_t old = ctx->bit_count[0];
    ctx->bit_count[0] = old + (len << 3);
    if (ctx->bit_count[0] < old)
        ctx->bit_count[1]++;
    ctx->bit_count[1] += len >> 29;

    uint32_t have = (old >> 3) & 0x3f;
    if (have != 0) {
        const uint32_t need = 64 - have;
        if (len < need) {
            std::memcpy(ctx->block + have, data, len);
            return;
        }
        std::memcpy(ctx->block + have, data, need);
        md5_transform(ctx->state, ctx->block);
        data += need;
        len -= need;
    }
    while (len >= 64) {
        md5_transform(ctx->state, data);
        data += 64;
        len -= 64;
    }
    if (len > 0)
        std::memcpy(ctx->block, data, len);
}

void md5_final(uint8_t digest[16], MD5Context* ctx)
{
    const uint32_t have = (ctx->bit_count[0] >> 3) & 0x3f;
    ctx->block[have] = 0x80;
    if (have >= 56) {
        std::memset(ctx->block + have + 1, 0, 63 - have);
        md5_transform(ctx->state, ctx->block);
        std::memset(ctx->block, 0, 56);
    } else {
        std::memset(ctx->block + have + 1, 0, 55 - have);
    }
    store32_le(ctx->block + 56, ctx->bit_count[0]);
    store32_le(ctx->block + 60, ctx->bit_count[1]);
    md5_transform(ctx->state, ctx->block);
    for (int i = 0; i < 4; i++)
        store32_le(digest + 4 * i, ctx->state[i]);
    secure_wipe(ctx, sizeof *ctx);
}

// The block's words are read where they are needed instead of into a
// working copy that the compiler would load through vector registers, which
// later code can spill anywhere. What it still spills of them lies in this
// function's frame, which md5_transform wipes once it returns.
namespace {

[[gnu::noinline]] void compress(uint32_t state[4], const uint8_t block[64])
{
    const auto in = [block](int i) { return load32_le(block + 4 * i); };
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    step<f1>(a, b, c, d, in(0) + 0xd76aa478, 7);
    step<f1>(d, a, b, c, in(1) + 0xe8c7b756, 12);
    step<f1>(c, d, a, b, in(2) + 0x242070db, 17);
    step<f1>(b, c, d, a, in(3) + 0xc1bdceee, 22);
    step<f1>(a, b, c, d, in(4) + 0xf57c0faf, 7);
    step<f1>(d, a, b, c, in(5) + 0x4787c62a, 12);
    step<f1>(c, d, a, b, in(6) + 0xa8304613, 17);
    step<f1>(b, c, d, a, in(7) + 0xfd469501, 22);
    step<f1>(a, b, c, d, in(8) + 0x698098d8, 7);
    step<f1>(d, a, b, c, in(9) + 0x8b44f7af, 12);
    step<f1>(c, d, a, b, in(10) + 0xffff5bb1, 17);
    step<f1>(b, c, d, a, in(11) + 0x895cd7be, 22);
    step<f1>(a, b, c, d, in(12) + 0x6b901122, 7);
    step<f1>(d, a, b, c, in(13) + 0xfd987193, 12);
    step<f1>(c, d, a, b, in(14) + 0xa679438e, 17);
    step<f1>(b, c, d, a, in(15) + 0x49b40821, 22);

    step<f2>(a, b, c, d, in(1) + 0xf61e2562, 5);
    step<f2>(d, a, b, c, in(6) + 0xc040b340, 9);
    step<f2>(c, d, a, b, in(11) + 0x265e5a51, 14);
    step<f2>(b, c, d, a, in(0) + 0xe9b6c7aa, 20);
    step<f2>(a, b, c, d, in(5) + 0xd62f105d, 5);
    step<f2>(d, a, b, c, in(10) + 0x02441453, 9);
    step<f2>(c, d, a, b, in(15) + 0xd8a1e681, 14);
    step<f2>(b, c, d, a, in(4) + 0xe7d3fbc8, 20);
    step<f2>(a, b, c, d, in(9) + 0x21e1cde6, 5);
    step<f2>(d, a, b, c, in(14) + 0xc33707d6, 9);
    step<f2>(c, d, a, b, in(3) + 0xf4d50d87, 14);
    step<f2>(b, c, d, a, in(8) + 0x455a14ed, 20);
    step<f2>(a, b, c, d, in(13) + 0xa9e3e905, 5);
    step<f2>(d, a, b, c, in(2) + 0xfcefa3f8, 9);
    step<f2>(c, d, a, b, in(7) + 0x676f02d9, 14);
    step<f2>(b, c, d, a, in(12) + 0x8d2a4c8a, 20);

    step<f3>(a, b, c, d, in(5) + 0xfffa3942, 4);
    step<f3>(d, a, b, c, in(8) + 0x8771f681, 11);
    step<f3>(c, d, a, b, in(11) + 0x6d9d6122, 16);
    step<f3>(b, c, d, a, in(14) + 0xfde5380c, 23);
    step<f3>(a, b, c, d, in(1) + 0xa4beea44, 4);
    step<f3>(d, a, b, c, in(4) + 0x4bdecfa9, 11);
    step<f3>(c, d, a, b, in(7) + 0xf6bb4b60, 16);
    step<f3>(b, c, d, a, in(10) + 0xbebfbc70, 23);
    step<f3>(a, b, c, d, in(13) + 0x289b7ec6, 4);
    step<f3>(d, a, b, c, in(0) + 0xeaa127fa, 11);
    step<f3>(c, d, a, b, in(3) + 0xd4ef3085, 16);
    step<f3>(b, c, d, a, in(6) + 0x04881d05, 23);
    step<f3>(a, b, c, d, in(9) + 0xd9d4d039, 4);
    step<f3>(d, a, b, c, in(12) + 0xe6db99e5, 11);
    step<f3>(c, d, a, b, in(15) + 0x1fa27cf8, 16);
    step<f3>(b, c, d, a, in(2) + 0xc4ac5665, 23);

    step<f4>(a, b, c, d, in(0) + 0xf4292244, 6);
    step<f4>(d, a, b, c, in(7) + 0x432aff97, 10);
    step<f4>(c, d, a, b, in(14) + 0xab9423a7, 15);
    step<f4>(b, c, d, a, in(5) + 0xfc93a039, 21);
    step<f4>(a, b, c, d, in(12) + 0x655b59c3, 6);
    step<f4>(d, a, b, c, in(3) + 0x8f0ccc92, 10);
    step<f4>(c, d, a, b, in(10) + 0xffeff47d, 15);
    step<f4>(b, c, d, a, in(1) + 0x85845dd1, 21);
    step<f4>(a, b, c, d, in(8) + 0x6fa87e4f, 6);
    step<f4>(d, a, b, c, in(15) + 0xfe2ce6e0, 10);
    step<f4>(c, d, a, b, in(6) + 0xa3014314, 15);
    step<f4>(b, c, d, a, in(13) + 0x4e0811a1, 21);
    step<f4>(a, b, c, d, in(4) + 0xf7537e82, 6);
    step<f4>(d, a, b, c, in(11) + 0xbd3af235, 10);
    step<f4>(c, d, a, b, in(2) + 0x2ad7d2bb, 15);
    step<f4>(b, c, d, a, in(9) + 0xeb86d391, 21);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Called right after compress, from the same place: its own frame then lies
// where compress's frame and red zone were, and is wiped.
[[gnu::noinline]] void wipe_used_stack()
{
    uint8_t area[512];
    secure_wipe(area, sizeof area);
}

}  // namespace

void md5_transform(uint32_t state[4], const uint8_t block[64])
{
    // The block may end a passphrase; none of it stays on the stack.
    compress(state, block);
    wipe_used_stack();
}
