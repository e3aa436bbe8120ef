#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/vectors.h"
#include "crypto/arcfour.h"
#include "crypto/md5.h"

namespace {

ArcfourState keyed(const std::vector<uint8_t>& key)
{
    ArcfourState state;
    arcfour_set_key(&state, key.data(), static_cast<uint32_t>(key.size()));
    return state;
}

std::vector<uint8_t> key_of(const VectorBlock& block)
{
    if (block.has("Key"))
        return from_hex(block.at("Key"));
    const std::string& passphrase = block.at("Passphrase");
    MD5Context ctx;
    std::vector<uint8_t> digest(16);
    md5_init(&ctx);
    md5_update(&ctx, reinterpret_cast<const uint8_t*>(passphrase.data()), static_cast<uint32_t>(passphrase.size()));
    md5_final(digest.data(), &ctx);
    return digest;
}

std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(13 * i + 5);
    return v;
}

bool same_state(const ArcfourState& a, const ArcfourState& b)
{
    return a.x == b.x && a.y == b.y && std::memcmp(a.sbox, b.sbox, 256) == 0;
}

const std::vector<uint8_t> test_key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

}  // namespace

TEST(ArcfourKnownAnswers, KeystreamAtOffsets)
{
    int checked = 0;
    for (const auto& block : read_vector_file("arcfour.vec")) {
        if (block.name != "Keystream")
            continue;
        auto state = keyed(key_of(block));
        const auto offset = std::stoul(block.at("Offset"));
        for (unsigned long i = 0; i < offset; i++)
            arcfour_next_byte(&state);
        const auto expected = from_hex(block.at("Stream"));
        std::vector<uint8_t> stream(expected.size());
        for (auto& byte : stream)
            byte = arcfour_next_byte(&state);
        EXPECT_EQ(to_hex(stream), block.at("Stream")) << "key " << block.at("Key") << " offset " << offset;
        checked++;
    }
    EXPECT_EQ(checked, 4);
}

TEST(ArcfourKnownAnswers, Texts)
{
    int checked = 0;
    for (const auto& block : read_vector_file("arcfour.vec")) {
        if (block.name != "Text")
            continue;
        const auto key = key_of(block);
        const auto in = from_hex(block.at("In"));
        const auto n = static_cast<uint32_t>(in.size());

        auto enc = keyed(key);
        std::vector<uint8_t> out(in.size());
        arcfour_encrypt(&enc, out.data(), in.data(), n);
        EXPECT_EQ(to_hex(out), block.at("Out")) << "key " << to_hex(key);

        auto dec = keyed(key);
        arcfour_decrypt(&dec, out.data(), out.data(), n);
        EXPECT_EQ(out, in);
        checked++;
    }
    EXPECT_EQ(checked, 5);
}

TEST(ArcfourStream, RoundTripWithArbitraryCuts)
{
    const auto plain = pattern(1000);
    auto whole_state = keyed(test_key);
    std::vector<uint8_t> whole(plain.size());
    arcfour_encrypt(&whole_state, whole.data(), plain.data(), 1000);

    struct Cuts {
        std::vector<uint32_t> encrypt, decrypt;
    };
    const Cuts cases[] = {{{1}, {1000}}, {{3, 0, 250, 7}, {999, 1}}, {{255, 256, 257}, {8, 16}}};
    for (const auto& c : cases) {
        auto enc = keyed(test_key);
        std::vector<uint8_t> cipher(plain.size());
        for (size_t done = 0, i = 0; done < plain.size(); i++) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(c.encrypt[i % c.encrypt.size()], plain.size() - done));
            arcfour_encrypt(&enc, cipher.data() + done, plain.data() + done, n);
            done += n;
        }
        EXPECT_EQ(cipher, whole);
        EXPECT_TRUE(same_state(enc, whole_state));

        auto dec = keyed(test_key);
        for (size_t done = 0, i = 0; done < cipher.size(); i++) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(c.decrypt[i % c.decrypt.size()], cipher.size() - done));
            arcfour_decrypt(&dec, cipher.data() + done, cipher.data() + done, n);  // in place
            done += n;
        }
        EXPECT_EQ(cipher, plain);
    }
}

TEST(ArcfourStream, InPlaceEqualsSeparateBuffers)
{
    const auto plain = pattern(77);
    auto a = keyed(test_key);
    std::vector<uint8_t> separate(plain.size());
    arcfour_encrypt(&a, separate.data(), plain.data(), 77);

    auto b = keyed(test_key);
    std::vector<uint8_t> buf(plain);
    arcfour_encrypt(&b, buf.data(), buf.data(), 77);
    EXPECT_EQ(buf, separate);
    EXPECT_NE(buf, plain);
}

TEST(ArcfourKey, OnlyTheFirst256BytesCount)
{
    std::vector<uint8_t> key(300);
    for (size_t i = 0; i < key.size(); i++)
        key[i] = static_cast<uint8_t>(i * 7 + 1);
    const std::vector<uint8_t> head(key.begin(), key.begin() + 256);
    std::vector<uint8_t> other_tail(key);
    for (size_t i = 256; i < other_tail.size(); i++)
        other_tail[i] ^= 0xff;

    const auto reference = keyed(head);
    EXPECT_TRUE(same_state(keyed(key), reference));
    EXPECT_TRUE(same_state(keyed(other_tail), reference));
    // ... while byte 255 does count.
    std::vector<uint8_t> last_changed(head);
    last_changed[255] ^= 1;
    EXPECT_FALSE(same_state(keyed(last_changed), reference));
}

TEST(ArcfourKey, ShortKeyRepeatsOverTheSchedule)
{
    EXPECT_TRUE(same_state(keyed({0x5a}), keyed(std::vector<uint8_t>(256, 0x5a))));
    std::vector<uint8_t> repeated;
    for (int i = 0; i < 128; i++)
        repeated.insert(repeated.end(), {0x10, 0x20});
    EXPECT_TRUE(same_state(keyed({0x10, 0x20}), keyed(repeated)));
}

TEST(ArcfourKeyDeathTest, ZeroLengthKeyStopsTheProgram)
{
    ArcfourState state;
    const uint8_t key[1] = {0};
    EXPECT_EXIT(arcfour_set_key(&state, key, 0), testing::ExitedWithCode(255), "^arcfour: assertion failed: key_len > 0\n$");
}
