#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/vectors.h"
#include "crypto/cipher.h"
#include "crypto/md5.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Context = std::unique_ptr<CipherContext>;

constexpr int32_t kAllCiphers[] = {CIPHER_NONE, CIPHER_IDEA, CIPHER_DES, CIPHER_3DES, CIPHER_TSS, CIPHER_ARCFOUR};

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + 29 * i + (i >> 3));
    return b;
}

// A context filled with junk first, so that keying must overwrite all of it.
Context fresh_context(uint8_t junk)
{
    auto context = std::make_unique<CipherContext>();
    std::memset(context.get(), junk, sizeof *context);
    return context;
}

Context keyed(int32_t cipher, const Bytes& key, uint8_t junk = 0x5a)
{
    Context context = fresh_context(junk);
    cipher_set_key(context.get(), cipher, key.data(), static_cast<int32_t>(key.size()), 1);
    return context;
}

bool same_context(const CipherContext& a, const CipherContext& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Runs len bytes through the context in calls of the given sizes (the last
// call takes what is left).
Bytes run_in_cuts(CipherContext* context, bool encrypt, const Bytes& in, const std::vector<uint32_t>& cuts)
{
    Bytes out(in.size());
    size_t off = 0;
    auto call = [&](uint32_t n) {
        if (encrypt)
            cipher_encrypt(context, out.data() + off, in.data() + off, n);
        else
            cipher_decrypt(context, out.data() + off, in.data() + off, n);
        off += n;
    };
    for (uint32_t n : cuts)
        call(n);
    call(static_cast<uint32_t>(in.size() - off));
    return out;
}

TEST(CipherNames, NumbersAndNamesBothWays)
{
    const char* names[] = {"none", "idea", "des", "3des", "tss", "arcfour"};
    for (int32_t n : kAllCiphers) {
        EXPECT_STREQ(cipher_name(n), names[n]);
        EXPECT_EQ(cipher_number_from_name(names[n]), n);
    }
    struct Lookup {
        const char* name;
        int32_t number;
    };
    const Lookup lookups[] = {
        {"rc4", 5}, {"arcfour", 5}, {"none", 0}, {"3des", 3}, {"", -1},     {"RC4", -1},     {"IDEA", -1},
        {"Des", -1}, {"des ", -1}, {"rc4 ", -1}, {"3de", -1}, {"3des3", -1}, {"blowfish", -1},
    };
    for (const auto& l : lookups)
        EXPECT_EQ(cipher_number_from_name(l.name), l.number) << '"' << l.name << '"';
}

TEST(CipherNames, SupportedMaskIsTheSixCiphers)
{
    EXPECT_EQ(cipher_supported_mask(), 0x3fu);
}

TEST(CipherDeathTest, BadNumbersEndTheProgram)
{
    for (int32_t bad : {6, -1, 255, -2147483647 - 1}) {
        SCOPED_TRACE(bad);
        const std::string n = std::to_string(bad);
        EXPECT_EXIT(cipher_name(bad), testing::ExitedWithCode(255), "^cipher_name: bad cipher number: " + n + "\n$");
        EXPECT_EXIT(
            {
                Context c = fresh_context(0);
                const uint8_t key[16] = {};
                cipher_set_key(c.get(), bad, key, 16, 1);
            },
            testing::ExitedWithCode(255), "^cipher_set_key: unknown cipher: " + n + "\n$");
        Context c = keyed(CIPHER_NONE, Bytes(16));
        c->cipher = bad;
        uint8_t buf[8] = {};
        EXPECT_EXIT(cipher_encrypt(c.get(), buf, buf, 8), testing::ExitedWithCode(255),
                    "^cipher_encrypt: unknown cipher: " + n + "\n$");
        EXPECT_EXIT(cipher_decrypt(c.get(), buf, buf, 8), testing::ExitedWithCode(255),
                    "^cipher_decrypt: unknown cipher: " + n + "\n$");
    }
}

// The block-cipher length rule reaches the caller through the cipher layer.
TEST(CipherDeathTest, DesLengthNotMultipleOfEight)
{
    uint8_t buf[16] = {};
    for (uint32_t len : {1u, 12u}) {
        const std::string n = std::to_string(len);
        Context des = keyed(CIPHER_DES, Bytes(8, 1));
        Context des3 = keyed(CIPHER_3DES, Bytes(24, 1));
        EXPECT_EXIT(cipher_encrypt(des.get(), buf, buf, len), testing::ExitedWithCode(255),
                    "^des_cbc_encrypt: length " + n + " is not a multiple of 8\n$");
        EXPECT_EXIT(cipher_decrypt(des.get(), buf, buf, len), testing::ExitedWithCode(255),
                    "^des_cbc_decrypt: length " + n + " is not a multiple of 8\n$");
        EXPECT_EXIT(cipher_encrypt(des3.get(), buf, buf, len), testing::ExitedWithCode(255),
                    "^des3_cbc_encrypt: length " + n + " is not a multiple of 8\n$");
        EXPECT_EXIT(cipher_decrypt(des3.get(), buf, buf, len), testing::ExitedWithCode(255),
                    "^des3_cbc_decrypt: length " + n + " is not a multiple of 8\n$");
    }
}

// A short key is reported on standard error and then used padded with zero
// bytes (block ciphers) or as it is (stream ciphers).
TEST(CipherKeying, ShortKeysReportedAndZeroPadded)
{
    struct Case {
        int32_t cipher;
        size_t len;
        const char* message;
        size_t padded_len;  // the key the short one must act like; 0: no check
    };
    const Case cases[] = {
        {CIPHER_IDEA, 10, "Key length 10 is insufficient for IDEA.\n", 16},
        {CIPHER_IDEA, 16, "", 0},
        {CIPHER_DES, 0, "Key length 0 is insufficient for DES.\n", 8},
        {CIPHER_DES, 7, "Key length 7 is insufficient for DES.\n", 8},
        {CIPHER_DES, 8, "", 0},
        {CIPHER_3DES, 15, "Key length 15 is insufficient for 3DES.\n", 0},
        {CIPHER_3DES, 16, "", 0},
        {CIPHER_3DES, 20, "", 0},
        {CIPHER_TSS, 7, "Key length 7 is insufficient for TSS.\n", 0},
        {CIPHER_TSS, 8, "", 0},
        {CIPHER_ARCFOUR, 1, "", 0},
        {CIPHER_NONE, 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(cipher_name(c.cipher)) + " " + std::to_string(c.len));
        Bytes key = pattern(c.len, 0x31);
        testing::internal::CaptureStderr();
        Context context = keyed(c.cipher, key);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(context->cipher, c.cipher);
        if (c.padded_len != 0) {
            key.resize(c.padded_len, 0);
            EXPECT_TRUE(same_context(*context, *keyed(c.cipher, key)));
        }
    }
}

// 15 bytes for 3DES: key 2 is bytes 8 to 14 and a zero byte, key 3 is key 1.
TEST(CipherKeying, ShortTripleDesKeyUsesZeroPaddedSecondKey)
{
    const Bytes key = pattern(15, 3);
    testing::internal::CaptureStderr();
    Context context = keyed(CIPHER_3DES, key);
    testing::internal::GetCapturedStderr();
    uint8_t second[8] = {};
    std::memcpy(second, key.data() + 8, 7);
    DESKeySchedule k1, k2;
    des_set_key(key.data(), &k1);
    des_set_key(second, &k2);
    EXPECT_EQ(std::memcmp(&context->des3.key1, &k1, sizeof k1), 0);
    EXPECT_EQ(std::memcmp(&context->des3.key2, &k2, sizeof k2), 0);
    EXPECT_EQ(std::memcmp(&context->des3.key3, &k1, sizeof k1), 0);
}

// A TSS key of length 0 is refused by the cipher and leaves a wiped, keyed
// context that still round-trips.
TEST(CipherKeying, EmptyTssKeyLeavesZeroState)
{
    testing::internal::CaptureStderr();
    Context context = keyed(CIPHER_TSS, Bytes{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Key length 0 is insufficient for TSS.\n");
    EXPECT_EQ(context->cipher, CIPHER_TSS);
    const TSSState zero{};
    EXPECT_EQ(std::memcmp(&context->tss, &zero, sizeof zero), 0);
}

// The three 3DES keys from 16, 20 and 24 key bytes, each key a DES key schedule
// of its own 8 bytes (zero-padded for 20 bytes; key 1 again for 16).
TEST(CipherKeying, TripleDesKeySplit)
{
    const Bytes key = pattern(24, 0x40);
    struct Case {
        size_t len;
        Bytes third;
    };
    const Case cases[] = {
        {16, Bytes(key.begin(), key.begin() + 8)},
        {20, Bytes{key[16], key[17], key[18], key[19], 0, 0, 0, 0}},
        {24, Bytes(key.begin() + 16, key.end())},
        {40, Bytes(key.begin() + 16, key.end())},  // only the first 24 bytes count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        Bytes k = key;
        k.resize(c.len, 0xee);
        Context context = keyed(CIPHER_3DES, k);
        DESKeySchedule k1, k2, k3;
        des_set_key(key.data(), &k1);
        des_set_key(key.data() + 8, &k2);
        des_set_key(c.third.data(), &k3);
        EXPECT_EQ(std::memcmp(&context->des3.key1, &k1, sizeof k1), 0);
        EXPECT_EQ(std::memcmp(&context->des3.key2, &k2, sizeof k2), 0);
        EXPECT_EQ(std::memcmp(&context->des3.key3, &k3, sizeof k3), 0);
        for (const uint8_t* iv : {context->des3.iv1, context->des3.iv2, context->des3.iv3})
            EXPECT_EQ(to_hex(iv, 8), "0000000000000000");
    }
}

TEST(CipherKeying, TripleDesKnownAnswers)
{
    const auto blocks = read_vector_file("des3.vec");
    ASSERT_EQ(blocks.size(), 4u);
    for (const auto& v : blocks) {
        SCOPED_TRACE(v.at("Key"));
        const Bytes in = from_hex(v.at("In"));
        Context enc = keyed(CIPHER_3DES, from_hex(v.at("Key")));
        Bytes out(in.size());
        cipher_encrypt(enc.get(), out.data(), in.data(), static_cast<uint32_t>(in.size()));
        EXPECT_EQ(to_hex(out), v.at("Out"));

        Context dec = keyed(CIPHER_3DES, from_hex(v.at("Key")));
        cipher_decrypt(dec.get(), out.data(), out.data(), static_cast<uint32_t>(out.size()));
        EXPECT_EQ(out, in);
    }
}

// Keys longer than 32 bytes: the block ciphers take their leading bytes, the
// stream ciphers the whole key.
TEST(CipherKeying, LongKeys)
{
    const Bytes long_key = pattern(40, 0x77);
    for (int32_t cipher : {CIPHER_IDEA, CIPHER_DES}) {
        const size_t used = cipher == CIPHER_IDEA ? 16 : 8;
        EXPECT_TRUE(same_context(*keyed(cipher, long_key), *keyed(cipher, Bytes(long_key.begin(),
                                                                                 long_key.begin() + used))));
    }
    const Bytes prefix(long_key.begin(), long_key.begin() + 32);
    for (int32_t cipher : {CIPHER_TSS, CIPHER_ARCFOUR})
        EXPECT_FALSE(same_context(*keyed(cipher, long_key), *keyed(cipher, prefix))) << cipher_name(cipher);

    ArcfourState direct;
    arcfour_set_key(&direct, long_key.data(), 40);
    EXPECT_EQ(std::memcmp(&keyed(CIPHER_ARCFOUR, long_key)->arcfour, &direct, sizeof direct), 0);
}

// Keying erases everything the context held: keyed twice (after use) equals
// keyed once with the second key, byte for byte.
TEST(CipherKeying, KeyingTwiceEqualsKeyingOnce)
{
    const Bytes first = pattern(24, 1), second = pattern(17, 2);
    for (int32_t cipher : kAllCiphers) {
        for (int32_t first_cipher : {cipher, CIPHER_TSS}) {
            SCOPED_TRACE(std::string(cipher_name(cipher)) + " after " + cipher_name(first_cipher));
            Context twice = keyed(first_cipher, first, 0x11);
            Bytes data = pattern(32, 9);
            cipher_encrypt(twice.get(), data.data(), data.data(), 32);
            cipher_set_key(twice.get(), cipher, second.data(), static_cast<int32_t>(second.size()), 0);
            EXPECT_TRUE(same_context(*twice, *keyed(cipher, second, 0x22)));
        }
    }
}

TEST(CipherPassphrase, KnownAnswersForEveryCipher)
{
    const auto blocks = read_vector_file("cipher_passphrase.vec");
    ASSERT_EQ(blocks.size(), 12u);
    for (const auto& v : blocks) {
        const int32_t cipher = std::stoi(v.at("Cipher"));
        const std::string passphrase = v.at("Passphrase");
        SCOPED_TRACE(std::string(cipher_name(cipher)) + " \"" + passphrase + "\"");
        const Bytes in = from_hex(v.at("In"));
        const auto n = static_cast<uint32_t>(in.size());

        auto enc = fresh_context(0x33);
        cipher_set_passphrase_key(enc.get(), cipher, passphrase.c_str(), 1);
        Bytes out(in.size());
        cipher_encrypt(enc.get(), out.data(), in.data(), n);
        EXPECT_EQ(to_hex(out), v.at("Out"));

        auto dec = fresh_context(0x44);
        cipher_set_passphrase_key(dec.get(), cipher, passphrase.c_str(), 0);
        cipher_decrypt(dec.get(), out.data(), out.data(), n);
        EXPECT_EQ(out, in);
    }
}

// The passphrase path is cipher_set_key with the MD5 digest, length 16.
TEST(CipherPassphrase, EqualsKeyingWithDigest)
{
    const char* passphrase = "a longer passphrase, with punctuation!";
    MD5Context md5;
    md5_init(&md5);
    md5_update(&md5, reinterpret_cast<const uint8_t*>(passphrase), static_cast<uint32_t>(std::strlen(passphrase)));
    Bytes digest(16);
    md5_final(digest.data(), &md5);
    for (int32_t cipher : kAllCiphers) {
        SCOPED_TRACE(cipher_name(cipher));
        auto context = fresh_context(0x66);
        testing::internal::CaptureStderr();
        cipher_set_passphrase_key(context.get(), cipher, passphrase, 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(same_context(*context, *keyed(cipher, digest)));
    }
}

// 24 bytes in one call or in calls of 8 and 16 give the same bytes in both
// directions, for every cipher; decryption restores the plaintext.
TEST(CipherStream, CutsAtMultiplesOfEight)
{
    const Bytes key = pattern(24, 0x90);
    const Bytes plain = pattern(24, 0x10);
    for (int32_t cipher : kAllCiphers) {
        SCOPED_TRACE(cipher_name(cipher));
        const Bytes whole = run_in_cuts(keyed(cipher, key).get(), true, plain, {});
        EXPECT_EQ(run_in_cuts(keyed(cipher, key).get(), true, plain, {8}), whole);
        EXPECT_EQ(run_in_cuts(keyed(cipher, key).get(), true, plain, {16}), whole);
        EXPECT_EQ(run_in_cuts(keyed(cipher, key).get(), false, whole, {}), plain);
        EXPECT_EQ(run_in_cuts(keyed(cipher, key).get(), false, whole, {8}), plain);
        if (cipher == CIPHER_NONE)
            EXPECT_EQ(whole, plain);
        else
            EXPECT_NE(whole, plain);
    }
}

// For the stream ciphers and none any cut works, including empty calls, and
// encryption and decryption may be cut differently.
TEST(CipherStream, AnyCutForStreamCiphers)
{
    const Bytes key = pattern(16, 0x21);
    const Bytes plain = pattern(100, 0x55);
    const std::vector<std::vector<uint32_t>> cuts = {{}, {1}, {0, 3, 0, 5, 7}, {13, 1, 1, 2, 50}, {99}};
    for (int32_t cipher : {CIPHER_NONE, CIPHER_TSS, CIPHER_ARCFOUR}) {
        SCOPED_TRACE(cipher_name(cipher));
        const Bytes whole = run_in_cuts(keyed(cipher, key).get(), true, plain, {});
        for (const auto& enc_cuts : cuts) {
            EXPECT_EQ(run_in_cuts(keyed(cipher, key).get(), true, plain, enc_cuts), whole);
            for (const auto& dec_cuts : cuts)
                EXPECT_EQ(run_in_cuts(keyed(cipher, key).get(), false, whole, dec_cuts), plain);
        }
    }
}

TEST(CipherStream, InPlaceRoundTrip)
{
    const Bytes plain = pattern(48, 0x61);
    for (int32_t cipher : kAllCiphers) {
        SCOPED_TRACE(cipher_name(cipher));
        Context enc = fresh_context(0);
        cipher_set_passphrase_key(enc.get(), cipher, "in place", 1);
        Bytes data = plain;
        cipher_encrypt(enc.get(), data.data(), data.data(), 48);
        Bytes copy(48);
        Context enc2 = fresh_context(0);
        cipher_set_passphrase_key(enc2.get(), cipher, "in place", 1);
        cipher_encrypt(enc2.get(), copy.data(), plain.data(), 48);
        EXPECT_EQ(data, copy);

        Context dec = fresh_context(0);
        cipher_set_passphrase_key(dec.get(), cipher, "in place", 0);
        cipher_decrypt(dec.get(), data.data(), data.data(), 48);
        EXPECT_EQ(data, plain);
    }
}

}  // namespace
