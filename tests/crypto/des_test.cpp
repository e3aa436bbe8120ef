#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "common/vectors.h"
#include "crypto/des.h"

namespace {

using Bytes = std::vector<uint8_t>;

DESKeySchedule schedule_of(const Bytes& key)
{
    DESKeySchedule s;
    des_set_key(key.data(), &s);
    return s;
}

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + 37 * i);
    return b;
}

// The S-box set of SP 800-17, classic examples, and the one-bit plaintext and
// key sets: every round-function table entry and every key bit is exercised.
TEST(DesBlock, KnownAnswersBothWays)
{
    const auto blocks = read_vector_file("des.vec");
    ASSERT_EQ(blocks.size(), 144u);
    for (const auto& v : blocks) {
        SCOPED_TRACE(v.name);
        const DESKeySchedule s = schedule_of(from_hex(v.at("Key")));
        const Bytes plain = from_hex(v.at("Plain"));
        uint8_t out[8];
        des_crypt_block(plain.data(), out, &s, 1);
        EXPECT_EQ(to_hex(out, 8), v.at("Cipher"));
        des_crypt_block(out, out, &s, 0);  // in place
        EXPECT_EQ(to_hex(out, 8), v.at("Plain"));
    }
}

TEST(DesKey, ParityBitsIgnored)
{
    const char* keys[] = {"0123456789abcdef", "0000000000000000", "fefefefefefefefe", "133457799bbcdff1"};
    for (const char* hex : keys) {
        SCOPED_TRACE(hex);
        Bytes key = from_hex(hex);
        const DESKeySchedule plain = schedule_of(key);
        for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x00}}) {
            for (auto& b : key)
                b = static_cast<uint8_t>((b & 0xfe) | mask);
            const DESKeySchedule flipped = schedule_of(key);
            EXPECT_EQ(std::memcmp(&plain, &flipped, sizeof plain), 0);
        }
    }
}

// The CBC example of the DES modes of operation standard.
TEST(DesCbc, PublishedExample)
{
    const DESKeySchedule s = schedule_of(from_hex("0123456789abcdef"));
    const std::string text = "Now is the time for all ";
    Bytes data(text.begin(), text.end());
    Bytes iv = from_hex("1234567890abcdef");
    des_cbc_encrypt(&s, iv.data(), data.data(), data.data(), 24);
    EXPECT_EQ(to_hex(data), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    EXPECT_EQ(to_hex(iv), "683788499a7c05f6");

    iv = from_hex("1234567890abcdef");
    des_cbc_decrypt(&s, iv.data(), data.data(), data.data(), 24);
    EXPECT_EQ(std::string(data.begin(), data.end()), text);
    EXPECT_EQ(to_hex(iv), "683788499a7c05f6");
}

// One call over 24 bytes equals 8 + 16 (and 16 + 8), output and final chaining
// value, in both directions, for single and triple DES; separate and in-place
// buffers alike.
TEST(DesCbc, CutsAtBlockBoundariesChangeNothing)
{
    const DESKeySchedule k1 = schedule_of(from_hex("0123456789abcdef"));
    const DESKeySchedule k2 = schedule_of(from_hex("fedcba9876543210"));
    const DESKeySchedule k3 = schedule_of(from_hex("89abcdef01234567"));
    using Op = void (*)(const DESKeySchedule*, const DESKeySchedule*, const DESKeySchedule*, uint8_t*, uint8_t*,
                        const uint8_t*, uint32_t);
    // iv holds three chaining values side by side; single DES uses the first.
    struct Case {
        const char* name;
        Op op;
    };
    const Case cases[] = {
        {"des enc", [](auto a, auto, auto, uint8_t* iv, uint8_t* d, const uint8_t* s,
                       uint32_t n) { des_cbc_encrypt(a, iv, d, s, n); }},
        {"des dec", [](auto a, auto, auto, uint8_t* iv, uint8_t* d, const uint8_t* s,
                       uint32_t n) { des_cbc_decrypt(a, iv, d, s, n); }},
        {"3des enc", [](auto a, auto b, auto c, uint8_t* iv, uint8_t* d, const uint8_t* s,
                        uint32_t n) { des3_cbc_encrypt(a, iv, b, iv + 8, c, iv + 16, d, s, n); }},
        {"3des dec", [](auto a, auto b, auto c, uint8_t* iv, uint8_t* d, const uint8_t* s,
                        uint32_t n) { des3_cbc_decrypt(a, iv, b, iv + 8, c, iv + 16, d, s, n); }},
    };
    const Bytes input = pattern(24, 5);
    for (const auto& c : cases) {
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (in_place ? " in place" : ""));
            Bytes iv_one = pattern(24, 99), iv_cut = iv_one;
            Bytes one(24), cut = input;
            c.op(&k1, &k2, &k3, iv_one.data(), one.data(), input.data(), 24);
            for (uint32_t first : {8u, 16u}) {
                cut = input;
                Bytes out(24);
                iv_cut = pattern(24, 99);
                uint8_t* dest = in_place ? cut.data() : out.data();
                c.op(&k1, &k2, &k3, iv_cut.data(), dest, cut.data(), first);
                c.op(&k1, &k2, &k3, iv_cut.data(), dest + first, cut.data() + first, 24 - first);
                EXPECT_EQ(to_hex(dest, 24), to_hex(one)) << "first call " << first;
                EXPECT_EQ(to_hex(iv_cut), to_hex(iv_one)) << "first call " << first;
            }
            EXPECT_NE(one, input);
        }
    }
}

TEST(DesCbc, RoundTripInPlace)
{
    const DESKeySchedule k1 = schedule_of(from_hex("0123456789abcdef"));
    const DESKeySchedule k2 = schedule_of(from_hex("fedcba9876543210"));
    const DESKeySchedule k3 = schedule_of(from_hex("89abcdef01234567"));
    const Bytes plain = pattern(64, 1);

    Bytes data = plain;
    uint8_t iv[8] = {};
    des_cbc_encrypt(&k1, iv, data.data(), data.data(), 64);
    EXPECT_NE(data, plain);
    std::memset(iv, 0, sizeof iv);
    des_cbc_decrypt(&k1, iv, data.data(), data.data(), 64);
    EXPECT_EQ(data, plain);

    uint8_t ivs[24] = {};
    des3_cbc_encrypt(&k1, ivs, &k2, ivs + 8, &k3, ivs + 16, data.data(), data.data(), 64);
    EXPECT_NE(data, plain);
    std::memset(ivs, 0, sizeof ivs);
    des3_cbc_decrypt(&k1, ivs, &k2, ivs + 8, &k3, ivs + 16, data.data(), data.data(), 64);
    EXPECT_EQ(data, plain);
}

TEST(DesCbc, ZeroLengthTouchesNothing)
{
    const DESKeySchedule k = schedule_of(from_hex("0123456789abcdef"));
    Bytes iv = pattern(24, 7);
    const Bytes iv_before = iv;
    uint8_t dest[8], src[8] = {};
    std::memset(dest, 0xa5, sizeof dest);
    des_cbc_encrypt(&k, iv.data(), dest, src, 0);
    des_cbc_decrypt(&k, iv.data(), dest, src, 0);
    des3_cbc_encrypt(&k, iv.data(), &k, iv.data() + 8, &k, iv.data() + 16, dest, src, 0);
    des3_cbc_decrypt(&k, iv.data(), &k, iv.data() + 8, &k, iv.data() + 16, dest, src, 0);
    EXPECT_EQ(iv, iv_before);
    for (uint8_t b : dest)
        EXPECT_EQ(b, 0xa5);
}

// Triple DES with one key three times: the middle pass undoes the first, so
// the result is single DES CBC under that key.
TEST(Des3, EqualKeysGiveSingleDes)
{
    const DESKeySchedule k = schedule_of(from_hex("133457799bbcdff1"));
    const Bytes plain = pattern(40, 3);
    Bytes single(40), triple(40);
    uint8_t iv[8] = {};
    uint8_t ivs[24] = {};
    des_cbc_encrypt(&k, iv, single.data(), plain.data(), 40);
    des3_cbc_encrypt(&k, ivs, &k, ivs + 8, &k, ivs + 16, triple.data(), plain.data(), 40);
    EXPECT_EQ(triple, single);
}

// Encrypt-decrypt-encrypt of each block inside one outer CBC chain: the form
// that the three-pass construction is not.
Bytes ede_outer_cbc(const DESKeySchedule& k1, const DESKeySchedule& k2, const DESKeySchedule& k3, const Bytes& in)
{
    Bytes out(in.size());
    uint8_t prev[8] = {};
    for (size_t off = 0; off < in.size(); off += 8) {
        for (int i = 0; i < 8; i++)
            prev[i] ^= in[off + i];
        des_crypt_block(prev, prev, &k1, 1);
        des_crypt_block(prev, prev, &k2, 0);
        des_crypt_block(prev, prev, &k3, 1);
        std::memcpy(out.data() + off, prev, 8);
    }
    return out;
}

TEST(Des3, ThreeChainsDifferFromOneChainFromSecondBlock)
{
    const DESKeySchedule k1 = schedule_of(from_hex("0123456789abcdef"));
    const DESKeySchedule k2 = schedule_of(from_hex("23456789abcdef01"));
    for (const char* third : {"0123456789abcdef", "456789abcdef0123"}) {  // two-key and three-key
        SCOPED_TRACE(third);
        const DESKeySchedule k3 = schedule_of(from_hex(third));
        const Bytes plain = pattern(24, 11);
        Bytes three_pass(24);
        uint8_t ivs[24] = {};
        des3_cbc_encrypt(&k1, ivs, &k2, ivs + 8, &k3, ivs + 16, three_pass.data(), plain.data(), 24);
        const Bytes one_chain = ede_outer_cbc(k1, k2, k3, plain);
        EXPECT_EQ(to_hex(three_pass.data(), 8), to_hex(one_chain.data(), 8));
        EXPECT_NE(to_hex(three_pass.data() + 8, 8), to_hex(one_chain.data() + 8, 8));
        EXPECT_NE(to_hex(three_pass.data() + 16, 8), to_hex(one_chain.data() + 16, 8));
    }
}

// Memory that faults on any access: a refused call must neither read the
// source nor write the destination or the chaining values.
struct NoAccessPage {
    void* page;
    NoAccessPage()
        : page(::mmap(nullptr, static_cast<size_t>(::sysconf(_SC_PAGESIZE)), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0))
    {
    }
    ~NoAccessPage() { ::munmap(page, static_cast<size_t>(::sysconf(_SC_PAGESIZE))); }
    uint8_t* bytes() const { return static_cast<uint8_t*>(page); }
};

TEST(DesCbcDeathTest, LengthNotMultipleOfEightRefusedBeforeAnyAccess)
{
    const DESKeySchedule k = schedule_of(from_hex("0123456789abcdef"));
    NoAccessPage none;
    ASSERT_NE(none.page, MAP_FAILED);
    uint8_t* p = none.bytes();
    for (uint32_t len : {1u, 7u, 15u, 4097u}) {
        SCOPED_TRACE(len);
        const std::string n = std::to_string(len);
        EXPECT_EXIT(des_cbc_encrypt(&k, p, p, p, len), testing::ExitedWithCode(255),
                    "^des_cbc_encrypt: length " + n + " is not a multiple of 8\n$");
        EXPECT_EXIT(des_cbc_decrypt(&k, p, p, p, len), testing::ExitedWithCode(255),
                    "^des_cbc_decrypt: length " + n + " is not a multiple of 8\n$");
        EXPECT_EXIT(des3_cbc_encrypt(&k, p, &k, p, &k, p, p, p, len), testing::ExitedWithCode(255),
                    "^des3_cbc_encrypt: length " + n + " is not a multiple of 8\n$");
        EXPECT_EXIT(des3_cbc_decrypt(&k, p, &k, p, &k, p, p, p, len), testing::ExitedWithCode(255),
                    "^des3_cbc_decrypt: length " + n + " is not a multiple of 8\n$");
    }
}

}  // namespace
