#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "common/vectors.h"
#include "crypto/idea.h"
#include "crypto/md5.h"
#include "support/bytes.h"

namespace {

using Block = std::array<uint8_t, 8>;

IDEAKeySchedule schedule_from(const std::vector<uint8_t>& key)
{
    IDEAKeySchedule schedule;
    idea_set_key(&schedule, key.data());
    return schedule;
}

// A fixed, non-trivial key for the mode tests.
IDEAKeySchedule test_schedule()
{
    return schedule_from(from_hex("2bd6459f82c5b300952c49104881ff48"));
}

Block encrypt_bytes(const IDEAKeySchedule& schedule, const Block& in)
{
    uint32_t out[2];
    idea_encrypt_block(&schedule, load32_be(in.data()), load32_be(in.data() + 4), out);
    Block result;
    store32_be(result.data(), out[0]);
    store32_be(result.data() + 4, out[1]);
    return result;
}

std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(31 * i + 7);
    return v;
}

// Multiplication modulo 65537 computed the long way, with 64-bit integers.
uint16_t reference_mul(uint16_t a, uint16_t b)
{
    const uint64_t x = a == 0 ? 65536 : a;
    const uint64_t y = b == 0 ? 65536 : b;
    const uint64_t r = x * y % 65537;
    return static_cast<uint16_t>(r == 65536 ? 0 : r);
}

}  // namespace

TEST(IdeaBlock, PublishedVectors)
{
    const auto blocks = read_vector_file("idea.vec");
    int checked = 0;
    for (const auto& block : blocks) {
        if (block.name != "Block")
            continue;
        const auto schedule = schedule_from(from_hex(block.at("Key")));
        const auto plain = from_hex(block.at("Plain"));
        uint32_t out[2];
        idea_encrypt_block(&schedule, load32_be(plain.data()), load32_be(plain.data() + 4), out);
        uint8_t cipher[8];
        store32_be(cipher, out[0]);
        store32_be(cipher + 4, out[1]);
        EXPECT_EQ(to_hex(cipher, 8), block.at("Cipher")) << "key " << block.at("Key") << " plain " << block.at("Plain");
        checked++;
    }
    EXPECT_EQ(checked, 8);
}

TEST(IdeaBlock, KeyScheduleRotatesBy25Bits)
{
    // Subkeys 8 to 15 of the designers' key are the key rotated left by 25.
    const auto schedule = schedule_from(from_hex("00010002000300040005000600070008"));
    const uint16_t expected[8] = {0x0400, 0x0600, 0x0800, 0x0a00, 0x0c00, 0x0e00, 0x1000, 0x0200};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(schedule.keys[8 + i], expected[i]) << "subkey " << 8 + i;
}

TEST(IdeaMul, EdgeCases)
{
    struct Case {
        uint16_t a, b, product;
    };
    const Case cases[] = {
        {0, 0, 1},            // 65536 * 65536 = 1
        {0, 1, 0},            // 65536 * 1 = 65536
        {1, 0, 0},
        {1, 1, 1},
        {0, 2, 65535},        // 65536 * 2 = 131072 = 65535 (mod 65537)
        {2, 0, 65535},
        {0xffff, 0xffff, 4},  // (-2) * (-2)
        {0x8000, 2, 0},       // 2^16 = 65536
        {0x8001, 2, 1},
        {256, 256, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idea_mul(c.a, c.b), c.product) << c.a << " * " << c.b;
        EXPECT_EQ(idea_mul(c.a, c.b), reference_mul(c.a, c.b)) << c.a << " * " << c.b;
    }
}

TEST(IdeaMul, AgreesWithLongArithmetic)
{
    const uint16_t edges[] = {0, 1, 2, 3, 0x00ff, 0x0100, 0x7fff, 0x8000, 0x8001, 0xfffe, 0xffff};
    for (uint16_t a : edges)
        for (uint16_t b : edges)
            ASSERT_EQ(idea_mul(a, b), reference_mul(a, b)) << a << " * " << b;
    // A spread of ordinary pairs (a simple linear congruential walk).
    uint32_t seed = 12345;
    for (int i = 0; i < 200000; i++) {
        seed = seed * 1103515245u + 12345u;
        const auto a = static_cast<uint16_t>(seed >> 16);
        seed = seed * 1103515245u + 12345u;
        const auto b = static_cast<uint16_t>(seed >> 16);
        ASSERT_EQ(idea_mul(a, b), reference_mul(a, b)) << a << " * " << b;
    }
}

TEST(IdeaCfb, KnownAnswersWithPassphraseKey)
{
    const auto blocks = read_vector_file("idea.vec");
    int checked = 0;
    for (const auto& block : blocks) {
        if (block.name != "Cfb")
            continue;
        const std::string& passphrase = block.at("Passphrase");
        MD5Context md5;
        uint8_t key[16];
        md5_init(&md5);
        md5_update(&md5, reinterpret_cast<const uint8_t*>(passphrase.data()), static_cast<uint32_t>(passphrase.size()));
        md5_final(key, &md5);
        IDEAKeySchedule schedule;
        idea_set_key(&schedule, key);
        const auto in = from_hex(block.at("In"));
        const auto expected = from_hex(block.at("Out"));

        std::vector<uint8_t> out(in.size());
        uint8_t iv[8] = {};
        idea_cfb_encrypt(&schedule, iv, out.data(), in.data(), static_cast<uint32_t>(in.size()));
        EXPECT_EQ(to_hex(out), block.at("Out")) << "passphrase \"" << passphrase << "\"";
        EXPECT_EQ(to_hex(iv, 8), to_hex(expected.data() + expected.size() - 8, 8));

        uint8_t iv2[8] = {};
        idea_cfb_decrypt(&schedule, iv2, out.data(), out.data(), static_cast<uint32_t>(out.size()));
        EXPECT_EQ(out, in);
        checked++;
    }
    EXPECT_EQ(checked, 2);
}

TEST(IdeaCfb, FirstBlockIsPlaintextXorEncryptedZero)
{
    const auto schedule = test_schedule();
    const Block keystream = encrypt_bytes(schedule, Block{});
    const auto plain = pattern(8);
    uint8_t out[8];
    uint8_t iv[8] = {};
    idea_cfb_encrypt(&schedule, iv, out, plain.data(), 8);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(out[i], plain[i] ^ keystream[i]) << "byte " << i;
    EXPECT_EQ(0, std::memcmp(iv, out, 8)) << "register holds the ciphertext block";
}

// Short calls: exactly n bytes are read and written (exact-size heap buffers
// let the address sanitizer catch any overrun; the guard bytes catch writes).
TEST(IdeaCfb, ShortLengthsTouchOnlyTheirBytes)
{
    const auto schedule = test_schedule();
    const Block start_iv = {9, 8, 7, 6, 5, 4, 3, 2};
    const Block keystream = encrypt_bytes(schedule, start_iv);
    for (uint32_t n = 1; n <= 7; n++) {
        SCOPED_TRACE("length " + std::to_string(n));
        const auto plain = pattern(n);
        std::vector<uint8_t> src(plain);  // exactly n bytes
        std::vector<uint8_t> out(n + 8, 0xa5);
        Block iv = start_iv;
        idea_cfb_encrypt(&schedule, iv.data(), out.data(), src.data(), n);
        for (uint32_t i = 0; i < n; i++)
            EXPECT_EQ(out[i], plain[i] ^ keystream[i]);
        for (uint32_t i = n; i < out.size(); i++)
            EXPECT_EQ(out[i], 0xa5) << "written past the end at " << i;

        // The register: shifted left by n bytes, ciphertext appended.
        Block expected_iv;
        std::memcpy(expected_iv.data(), start_iv.data() + n, 8 - n);
        std::memcpy(expected_iv.data() + 8 - n, out.data(), n);
        EXPECT_EQ(iv, expected_iv);

        std::vector<uint8_t> cipher(out.begin(), out.begin() + n);
        Block iv2 = start_iv;
        idea_cfb_decrypt(&schedule, iv2.data(), cipher.data(), cipher.data(), n);
        EXPECT_EQ(cipher, plain);
        EXPECT_EQ(iv2, iv) << "both directions leave the same register";
    }
}

TEST(IdeaCfb, ZeroLengthChangesNothing)
{
    const auto schedule = test_schedule();
    Block iv = {1, 2, 3, 4, 5, 6, 7, 8};
    const Block before = iv;
    uint8_t out = 0x5a;
    const uint8_t in = 0x11;
    idea_cfb_encrypt(&schedule, iv.data(), &out, &in, 0);
    idea_cfb_decrypt(&schedule, iv.data(), &out, &in, 0);
    EXPECT_EQ(iv, before);
    EXPECT_EQ(out, 0x5a);
}

TEST(IdeaCfb, CutsAtMultiplesOfEightMatchOneCall)
{
    const auto schedule = test_schedule();
    const auto plain = pattern(24);

    std::vector<uint8_t> whole(24);
    Block iv_whole{};
    idea_cfb_encrypt(&schedule, iv_whole.data(), whole.data(), plain.data(), 24);

    std::vector<uint8_t> cut(24);
    Block iv_cut{};
    idea_cfb_encrypt(&schedule, iv_cut.data(), cut.data(), plain.data(), 8);
    idea_cfb_encrypt(&schedule, iv_cut.data(), cut.data() + 8, plain.data() + 8, 16);
    EXPECT_EQ(cut, whole);
    EXPECT_EQ(iv_cut, iv_whole);
    EXPECT_EQ(0, std::memcmp(iv_whole.data(), whole.data() + 16, 8)) << "register is the last ciphertext block";

    std::vector<uint8_t> back_whole(24);
    Block div_whole{};
    idea_cfb_decrypt(&schedule, div_whole.data(), back_whole.data(), whole.data(), 24);
    std::vector<uint8_t> back_cut(24);
    Block div_cut{};
    idea_cfb_decrypt(&schedule, div_cut.data(), back_cut.data(), whole.data(), 8);
    idea_cfb_decrypt(&schedule, div_cut.data(), back_cut.data() + 8, whole.data() + 8, 16);
    EXPECT_EQ(back_whole, plain);
    EXPECT_EQ(back_cut, plain);
    EXPECT_EQ(div_whole, iv_whole);
    EXPECT_EQ(div_cut, iv_whole);
}

TEST(IdeaCfb, InPlaceBothDirections)
{
    const auto schedule = test_schedule();
    const auto plain = pattern(29);  // ends in a short segment
    std::vector<uint8_t> separate(29);
    Block iv{};
    idea_cfb_encrypt(&schedule, iv.data(), separate.data(), plain.data(), 29);

    std::vector<uint8_t> buf(plain);
    Block iv_in_place{};
    idea_cfb_encrypt(&schedule, iv_in_place.data(), buf.data(), buf.data(), 29);
    EXPECT_EQ(buf, separate);
    EXPECT_EQ(iv_in_place, iv);

    Block div{};
    idea_cfb_decrypt(&schedule, div.data(), buf.data(), buf.data(), 29);
    EXPECT_EQ(buf, plain);
    EXPECT_EQ(div, iv);
}

TEST(IdeaCfb, StreamContinuesAfterShortSegment)
{
    // Not used by the system, but a continuation after a short call must
    // still decrypt when cut the same way, without reusing keystream.
    const auto schedule = test_schedule();
    const auto plain = pattern(16);
    std::vector<uint8_t> cipher(16);
    Block iv{};
    idea_cfb_encrypt(&schedule, iv.data(), cipher.data(), plain.data(), 5);
    idea_cfb_encrypt(&schedule, iv.data(), cipher.data() + 5, plain.data() + 5, 11);

    const Block first_keystream = encrypt_bytes(schedule, Block{});
    bool reused = true;
    for (int i = 0; i < 5; i++)
        reused = reused && (cipher[5 + i] ^ plain[5 + i]) == first_keystream[i];
    EXPECT_FALSE(reused) << "second call repeated the first keystream block";

    std::vector<uint8_t> back(16);
    Block div{};
    idea_cfb_decrypt(&schedule, div.data(), back.data(), cipher.data(), 5);
    idea_cfb_decrypt(&schedule, div.data(), back.data() + 5, cipher.data() + 5, 11);
    EXPECT_EQ(back, plain);
    EXPECT_EQ(div, iv);
}
