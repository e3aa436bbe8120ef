#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/vectors.h"
#include "crypto/md5.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(i * 31 + 7);
    return b;
}

Bytes input_of(const VectorBlock& v)
{
    if (v.has("Text")) {
        const std::string& t = v.at("Text");
        return Bytes(t.begin(), t.end());
    }
    return pattern(std::stoul(v.at("Length")));
}

// Feeds the input in calls of the given sizes, then the rest in one call.
std::string digest_in_cuts(const Bytes& in, const std::vector<uint32_t>& cuts)
{
    MD5Context ctx;
    md5_init(&ctx);
    size_t off = 0;
    for (uint32_t n : cuts) {
        md5_update(&ctx, in.data() + off, n);
        off += n;
    }
    md5_update(&ctx, in.data() + off, static_cast<uint32_t>(in.size() - off));
    uint8_t digest[16];
    md5_final(digest, &ctx);
    return to_hex(digest, 16);
}

// The RFC 1321 suite, and lengths around the padding boundary: up to 55
// bytes the length fits in the last block, from 56 to 63 it needs another.
TEST(Md5, KnownDigests)
{
    const auto blocks = read_vector_file("md5.vec");
    ASSERT_EQ(blocks.size(), 18u);
    for (const auto& v : blocks) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(digest_in_cuts(input_of(v), {}), v.at("Digest"));
    }
}

TEST(Md5, AnyCutGivesTheSameDigest)
{
    const std::vector<std::vector<uint32_t>> cuts = {
        {0},          {1},          {0, 0, 0, 1, 0},    {55},         {56, 0, 8},
        {63, 1},      {64, 64},     {3, 61, 0, 64, 1}, {1, 1, 1, 1}, {100, 7, 0, 20},
        {127, 1, 62}, {64, 0, 200},
    };
    for (const auto& v : read_vector_file("md5.vec")) {
        if (v.name != "Pattern-1000")
            continue;
        const Bytes in = input_of(v);
        for (const auto& c : cuts)
            EXPECT_EQ(digest_in_cuts(in, c), v.at("Digest"));
        std::vector<uint32_t> bytewise(in.size() - 1, 1);  // one byte per call
        EXPECT_EQ(digest_in_cuts(in, bytewise), v.at("Digest"));
        return;
    }
    FAIL() << "Pattern-1000 missing from md5.vec";
}

// The final step leaves nothing of the input or the state behind, whatever
// was buffered.
TEST(Md5, ContextAllZeroAfterFinal)
{
    for (size_t len : {0u, 5u, 56u, 64u, 130u}) {
        SCOPED_TRACE(len);
        MD5Context ctx;
        std::memset(&ctx, 0xa5, sizeof ctx);
        md5_init(&ctx);
        const Bytes in = pattern(len);
        md5_update(&ctx, in.data(), static_cast<uint32_t>(len));
        uint8_t digest[16];
        md5_final(digest, &ctx);
        const MD5Context zero{};
        EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
    }
}

// The bit count is 64 bits wide: a carry out of the low word goes to the high
// word (checked here without feeding 512 MiB).
TEST(Md5, BitCountCarriesIntoHighWord)
{
    MD5Context ctx;
    md5_init(&ctx);
    ctx.bit_count[0] = 0xfffffc00;  // 128 bytes short of the wrap, block empty
    const Bytes in = pattern(136);
    md5_update(&ctx, in.data(), 136);
    EXPECT_EQ(ctx.bit_count[0], 64u);
    EXPECT_EQ(ctx.bit_count[1], 1u);
}

TEST(Md5Transform, AlignmentDoesNotMatter)
{
    alignas(16) uint8_t buffer[80];
    const Bytes block = pattern(64);
    uint32_t aligned[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::memcpy(buffer, block.data(), 64);
    md5_transform(aligned, buffer);
    for (size_t offset = 1; offset < 8; offset++) {
        SCOPED_TRACE(offset);
        uint32_t unaligned[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
        std::memmove(buffer + offset, block.data(), 64);
        md5_transform(unaligned, buffer + offset);
        EXPECT_EQ(std::memcmp(aligned, unaligned, sizeof aligned), 0);
    }
}

// The block is read as little-endian words and the state is kept as
// integers: one compression of the padded empty message from the initial
// value gives the words of the empty-input digest.
TEST(Md5Transform, PaddedEmptyMessageGivesEmptyDigest)
{
    uint8_t block[64] = {0x80};
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    md5_transform(state, block);
    EXPECT_EQ(state[0], 0xd98c1dd4u);  // digest d41d8cd9 8f00b204 e9800998 ecf8427e
    EXPECT_EQ(state[1], 0x04b2008fu);
    EXPECT_EQ(state[2], 0x980980e9u);
    EXPECT_EQ(state[3], 0x7e42f8ecu);
}

}  // namespace
