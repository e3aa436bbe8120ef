// SHA-256 given piece by piece: the digest of the whole, however the bytes
// are cut (a file is digested through a fixed buffer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "keyfile/stdkey.h"

namespace {

std::string hex(const uint8_t digest[STDKEY_SHA256_SIZE])
{
    std::string text;
    char two[3];
    for (size_t i = 0; i < STDKEY_SHA256_SIZE; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        text += two;
    }
    return text;
}

std::string digest_in_pieces(const std::vector<uint8_t>& bytes, size_t piece)
{
    StdkeySha256Stream sha;
    for (size_t at = 0; at < bytes.size(); at += piece)
        sha.add(std::span<const uint8_t>(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    uint8_t digest[STDKEY_SHA256_SIZE] = {};
    EXPECT_EQ(sha.finish(digest), 1);
    return hex(digest);
}

TEST(StdkeySha256Stream, GivesTheDigestOfTheWholeHoweverCut)
{
    // The standard's own vectors: nothing, and "abc" a byte at a time.
    EXPECT_EQ(digest_in_pieces({}, 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest_in_pieces({'a', 'b', 'c'}, 1), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A megabyte, whole and in pieces that do not divide it or the block size.
    std::vector<uint8_t> bytes(1 << 20);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + i / 7);
    uint8_t whole[STDKEY_SHA256_SIZE] = {};
    ASSERT_EQ(stdkey_sha256(bytes, whole), 1);
    for (const size_t piece : {size_t{1} << 20, size_t{65536}, size_t{1000}, size_t{63}})
        EXPECT_EQ(digest_in_pieces(bytes, piece), hex(whole)) << piece;
}

}  // namespace
