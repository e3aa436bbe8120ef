#include "keyfile/bufaux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/vectors.h"
#include "common/free_watch.h"
#include "support/xmalloc.h"

namespace {

constexpr const char* OVER_READ = "buffer_get trying to get more bytes than in buffer";

std::string unread_hex(const Buffer* b)
{
    return to_hex(buffer_data(b), buffer_length(b));
}

// A buffer holding the bytes given as hex; released by the test.
void load_hex(Buffer* b, const std::string& hex)
{
    buffer_init(b);
    const auto bytes = from_hex(hex);
    buffer_append(b, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

struct Mpz {
    mpz_t v;
    explicit Mpz(const char* text, int base = 10) { mpz_init_set_str(v, text, base); }
    Mpz() { mpz_init(v); }
    ~Mpz() { mpz_clear(v); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
};

}  // namespace

TEST(Bufaux, WritersProduceTheDocumentedBytes)
{
    struct Case {
        const char* what;
        void (*put)(Buffer*);
        const char* hex;
    };
    const Case cases[] = {
        {"uint32 16909060", [](Buffer* b) { buffer_put_uint32(b, 16909060); }, "01020304"},
        {"byte 511 keeps the low 8 bits", [](Buffer* b) { buffer_put_byte(b, 511); }, "ff"},
        {"string abc", [](Buffer* b) { buffer_put_string(b, "abc", 3); }, "00000003616263"},
        {"empty string", [](Buffer* b) { buffer_put_string(b, "", 0); }, "00000000"},
        {"string with a zero byte", [](Buffer* b) { buffer_put_string(b, "a\0b", 3); }, "00000003610062"},
        {"mpz 0", [](Buffer* b) { buffer_put_mpz(b, Mpz("0").v); }, "000100"},
        {"mpz 1", [](Buffer* b) { buffer_put_mpz(b, Mpz("1").v); }, "000101"},
        {"mpz 255", [](Buffer* b) { buffer_put_mpz(b, Mpz("255").v); }, "0008ff"},
        {"mpz 256", [](Buffer* b) { buffer_put_mpz(b, Mpz("256").v); }, "00090100"},
        {"mpz 65537", [](Buffer* b) { buffer_put_mpz(b, Mpz("65537").v); }, "0011010001"},
        {"mpz with odd hex digit count", [](Buffer* b) { buffer_put_mpz(b, Mpz("abcde", 16).v); },
         "00140abcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer b;
        buffer_init(&b);
        c.put(&b);
        EXPECT_EQ(unread_hex(&b), c.hex);
        buffer_free(&b);
    }
}

TEST(Bufaux, ReadersDecodeTheDocumentedBytes)
{
    Buffer b;
    load_hex(&b, "ffffffff" "ff" "00090100" "00100005" "0000" "00000003616263" "00000003610062");
    EXPECT_EQ(buffer_get_uint32(&b), 4294967295u);
    EXPECT_EQ(buffer_get_byte(&b), 255);
    Mpz v;
    buffer_get_mpz(&b, v.v);
    EXPECT_EQ(mpz_get_ui(v.v), 256u);
    buffer_get_mpz(&b, v.v);
    EXPECT_EQ(mpz_get_ui(v.v), 5u) << "a leading zero byte is accepted";
    mpz_set_ui(v.v, 77);
    buffer_get_mpz(&b, v.v);
    EXPECT_EQ(mpz_get_ui(v.v), 0u) << "bit count 0 reads as zero and consumes nothing more";

    uint32_t len = 0;
    char* text = buffer_get_string(&b, &len);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(std::string(text, 4), std::string("abc\0", 4));
    xfree(text);
    text = buffer_get_string(&b, nullptr);
    EXPECT_EQ(std::string(text, 4), std::string("a\0b\0", 4)) << "content kept whole, terminated";
    xfree(text);
    EXPECT_EQ(buffer_length(&b), 0u);
    buffer_free(&b);
}

TEST(Bufaux, EmptyStringReadsAsTerminatorOnly)
{
    Buffer b;
    load_hex(&b, "00000000");
    uint32_t len = 99;
    char* text = buffer_get_string(&b, &len);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(text[0], '\0');
    xfree(text);
    buffer_free(&b);
}

TEST(Bufaux, MpzRoundTripsAtEverySizeUpTo32768Bits)
{
    Buffer b;
    buffer_init(&b);
    Mpz value, back;
    for (uint32_t bits : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 1023u, 1024u, 4097u, 32768u}) {
        SCOPED_TRACE(bits);
        for (int shape = 0; shape < 3; shape++) {
            // 2^(bits-1), 2^bits - 1, and a mixed pattern with the top bit set.
            mpz_set_ui(value.v, 0);
            if (shape == 0)
                mpz_setbit(value.v, bits - 1);
            else if (shape == 1) {
                mpz_setbit(value.v, bits);
                mpz_sub_ui(value.v, value.v, 1);
            } else {
                for (uint32_t i = 0; i < bits; i += 3)
                    mpz_setbit(value.v, i);
                mpz_setbit(value.v, bits - 1);
            }
            buffer_put_mpz(&b, value.v);
            ASSERT_EQ(buffer_length(&b), 2 + (bits + 7) / 8);
            EXPECT_EQ(uint32_t{buffer_data(&b)[0]} << 8 | buffer_data(&b)[1], bits);
            buffer_get_mpz(&b, back.v);
            EXPECT_EQ(mpz_cmp(value.v, back.v), 0);
            EXPECT_EQ(buffer_length(&b), 0u);
        }
    }
    buffer_free(&b);
}

TEST(Bufaux, StringLengthLimitIsAccepted)
{
    Buffer b;
    buffer_init(&b);
    const std::string content(MAX_STRING_LENGTH, 'x');
    buffer_put_string(&b, content.data(), MAX_STRING_LENGTH);
    uint32_t len = 0;
    char* text = buffer_get_string(&b, &len);
    EXPECT_EQ(len, 262144u);
    EXPECT_EQ(std::string(text), content);
    xfree(text);
    buffer_free(&b);
}

TEST(BufauxDeathTest, BadLengthsAndShortFieldsAreFatal)
{
    struct Case {
        const char* hex;
        const char* message;
    };
    const Case cases[] = {
        {"00040001", "^Received packet with bad string length 262145\n$"},
        {"80000000", "^Received packet with bad string length -2147483648\n$"},
        {"ffffffff", "^Received packet with bad string length -1\n$"},
        {"00000005616263", OVER_READ},
        {"000000", OVER_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        Buffer b;
        load_hex(&b, c.hex);
        EXPECT_EXIT(buffer_get_string(&b, nullptr), testing::ExitedWithCode(255), c.message);
        buffer_free(&b);
    }
    for (const char* hex : {"000901", "00", "2000"}) {
        SCOPED_TRACE(hex);
        Buffer b;
        load_hex(&b, hex);
        Mpz v;
        EXPECT_EXIT(buffer_get_mpz(&b, v.v), testing::ExitedWithCode(255), OVER_READ);
        buffer_free(&b);
    }
    Buffer b;
    load_hex(&b, "010203");
    EXPECT_EXIT(buffer_get_uint32(&b), testing::ExitedWithCode(255), OVER_READ);
    buffer_free(&b);
}

TEST(Bufaux, FixedLengthConversions)
{
    Mpz v("4328719365");
    struct Case {
        uint32_t n;
        const char* hex;
    };
    for (const Case& c : {Case{7, "00000102030405"}, Case{5, "0102030405"}, Case{3, "030405"}, Case{0, ""},
                          Case{9, "000000000102030405"}}) {
        SCOPED_TRACE(c.n);
        std::vector<uint8_t> out(c.n + 1, 0xee);
        mp_to_bytes_be(out.data(), c.n, v.v);
        EXPECT_EQ(to_hex(out.data(), c.n), c.hex);
        EXPECT_EQ(out[c.n], 0xee) << "nothing written past n bytes";
    }
    Mpz back;
    for (const char* hex : {"0102030405", "000000000102030405", "0001020304050000"}) {
        SCOPED_TRACE(hex);
        const auto bytes = from_hex(hex);
        mp_from_bytes_be(back.v, bytes.data(), static_cast<uint32_t>(bytes.size()));
        Mpz expected(hex, 16);
        EXPECT_EQ(mpz_cmp(back.v, expected.v), 0);
    }
    mp_from_bytes_be(back.v, nullptr, 0);
    EXPECT_EQ(mpz_sgn(back.v), 0);
}

TEST(Bufaux, PairDigestCoversBothValuesPaddedAndTheEightBytes)
{
    const uint8_t source[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    Mpz v1("258"), v2("3");
    uint8_t digest[16];
    // MD5 of 01 02 03 "abcdefgh", then of 00 00 01 02 00 03 "abcdefgh".
    mp_pair_digest(digest, source, 16, v1.v, 8, v2.v);
    EXPECT_EQ(to_hex(digest, 16), "21f7bfc44d11429bfd7b78966f6079a0");
    mp_pair_digest(digest, source, 32, v1.v, 16, v2.v);
    EXPECT_EQ(to_hex(digest, 16), "ad334eeaf614f327ebd03e889d795c58");
}

TEST(Bufaux, ConversionScratchIsWipedBeforeRelease)
{
    // Long enough that neither the text nor the bytes can appear by chance.
    const char* hex = "c0ffee1234567890abcdef1122334455667788990a1b2c3d4e5f60718293a4b5c6d7e8f9";
    Mpz value(hex, 16);
    const std::string text_tail = std::string(hex).substr(40);
    const auto magnitude = from_hex(hex);
    const std::vector<uint8_t> magnitude_head(magnitude.begin(), magnitude.begin() + 12);

    Buffer b;
    buffer_init(&b);
    free_watch_start();
    buffer_put_mpz(&b, value.v);
    Mpz back;
    buffer_get_mpz(&b, back.v);
    const auto blocks = free_watch_stop();
    EXPECT_EQ(mpz_cmp(value.v, back.v), 0);
    EXPECT_FALSE(blocks_contain(blocks, text_tail)) << "hex text left in a released block";
    EXPECT_FALSE(blocks_contain(blocks, magnitude_head)) << "magnitude left in a released block";
    buffer_free(&b);
}
