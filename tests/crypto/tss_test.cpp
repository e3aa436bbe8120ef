#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/vectors.h"
#include "crypto/md5.h"
#include "crypto/tss.h"

namespace {

// States are 16 KiB: keep them on the heap.
using StatePtr = std::unique_ptr<TSSState>;

StatePtr keyed(const std::vector<uint8_t>& key)
{
    auto state = std::make_unique<TSSState>();
    std::memset(state.get(), 0, sizeof(TSSState));
    EXPECT_EQ(tss_set_key(state.get(), key.data(), static_cast<int32_t>(key.size())), 1);
    return state;
}

// The input pattern of the known answers: byte i = (7i + 3) mod 256.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(7 * i + 3);
    return v;
}

std::string md5_hex(const std::vector<uint8_t>& data)
{
    MD5Context ctx;
    uint8_t digest[16];
    md5_init(&ctx);
    md5_update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
    md5_final(digest, &ctx);
    return to_hex(digest, 16);
}

bool same_state(const TSSState& a, const TSSState& b) { return std::memcmp(&a, &b, sizeof(TSSState)) == 0; }

// Runs op over buf in calls of the given sizes, cycling through them.
template <typename Op>
void in_cuts(TSSState* state, std::vector<uint8_t>& buf, const std::vector<uint32_t>& cuts, Op op)
{
    size_t done = 0;
    for (size_t c = 0; done < buf.size(); c++) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(cuts[c % cuts.size()], buf.size() - done));
        EXPECT_EQ(op(state, buf.data() + done, n), 1);
        done += n;
    }
}

const std::vector<uint8_t> key8 = {'1', '2', '3', '4', '5', '6', '7', '8'};

}  // namespace

TEST(TssKnownAnswers, DirectKeys)
{
    const auto blocks = read_vector_file("tss.vec");
    ASSERT_EQ(blocks.size(), 32u);
    for (const auto& block : blocks) {
        const auto key = from_hex(block.at("Key"));
        const auto len = std::stoul(block.at("InLen"));
        SCOPED_TRACE("key " + block.at("Key") + " length " + std::to_string(len));
        const auto plain = pattern(len);

        auto enc = keyed(key);
        std::vector<uint8_t> buf(plain);
        EXPECT_EQ(tss_encrypt(enc.get(), buf.data(), static_cast<uint32_t>(buf.size())), 1);
        if (block.has("Out")) {
            EXPECT_EQ(to_hex(buf), block.at("Out"));
        }
        EXPECT_EQ(md5_hex(buf), block.at("OutMD5"));
        EXPECT_EQ(enc->position, static_cast<int32_t>(len % TSS_POOL_BYTES));

        auto dec = keyed(key);
        EXPECT_EQ(tss_decrypt(dec.get(), buf.data(), static_cast<uint32_t>(buf.size())), 1);
        EXPECT_EQ(buf, plain);
        EXPECT_TRUE(same_state(*enc, *dec)) << "both directions must leave the same pool";
    }
}

TEST(TssKnownAnswers, PassphraseDigestKeys)
{
    const auto blocks = read_vector_file("tss_passphrase.vec");
    ASSERT_EQ(blocks.size(), 2u);
    for (const auto& block : blocks) {
        const std::string& passphrase = block.at("Passphrase");
        const std::vector<uint8_t> text(passphrase.begin(), passphrase.end());
        const auto key = from_hex(md5_hex(text));
        auto state = keyed(key);
        auto buf = from_hex(block.at("In"));
        tss_encrypt(state.get(), buf.data(), static_cast<uint32_t>(buf.size()));
        EXPECT_EQ(to_hex(buf), block.at("Out")) << "passphrase \"" << passphrase << "\"";
    }
}

TEST(TssStream, RoundTripWithDifferentCutsAcrossRefresh)
{
    const auto plain = pattern(40000);
    auto whole_state = keyed(key8);
    std::vector<uint8_t> whole(plain);
    tss_encrypt(whole_state.get(), whole.data(), static_cast<uint32_t>(whole.size()));

    struct Cuts {
        std::vector<uint32_t> encrypt, decrypt;
    };
    const Cuts cases[] = {
        {{1}, {40000}},
        {{16383, 1, 2}, {7, 13, 16384}},
        {{5000, 0, 11383, 3}, {16384, 16384}},
        {{8, 16, 24}, {1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        auto enc = keyed(key8);
        std::vector<uint8_t> buf(plain);
        in_cuts(enc.get(), buf, c.encrypt, tss_encrypt);
        EXPECT_EQ(buf, whole) << "encryption depends on the cuts";
        EXPECT_TRUE(same_state(*enc, *whole_state));

        auto dec = keyed(key8);
        in_cuts(dec.get(), buf, c.decrypt, tss_decrypt);
        EXPECT_EQ(buf, plain);
        EXPECT_TRUE(same_state(*dec, *whole_state));
    }
}

TEST(TssStream, Byte16384UsesCellZeroAfterRefresh)
{
    auto state = keyed(key8);
    std::vector<uint8_t> buf(16383, 0x3c);
    tss_encrypt(state.get(), buf.data(), 16383);
    ASSERT_EQ(state->position, 16383);

    // A zero plaintext byte feeds nothing into the pool before the keystream
    // byte is read, so the ciphertext is the refreshed cell 0 itself.
    auto refreshed = std::make_unique<TSSState>(*state);
    tss_refresh(refreshed.get());
    uint8_t byte = 0;
    tss_encrypt(state.get(), &byte, 1);
    EXPECT_EQ(state->position, 0);
    EXPECT_EQ(byte, refreshed->pool[0]);
    EXPECT_EQ(0, std::memcmp(state->key_block, refreshed->key_block, 32));
}

TEST(TssKey, LengthOneFillsKeyBlockWithTheByte)
{
    auto state = keyed({0x6b});
    EXPECT_EQ(state->position, 0);
    EXPECT_EQ(state->key_block[0], 1);
    EXPECT_EQ(state->key_block[1], 0);
    for (int i = 2; i < 32; i++)
        EXPECT_EQ(state->key_block[i], 0x6b) << "key block byte " << i;
}

TEST(TssKey, LengthEntersPoolAndKeyBlock)
{
    // The same byte repeated fills the pool alike from index 2 on; only the
    // length bytes tell the keys apart.
    auto one = keyed({0x6b});
    auto two = keyed({0x6b, 0x6b});
    EXPECT_NE(0, std::memcmp(one->pool, two->pool, TSS_POOL_BYTES));
    EXPECT_EQ(two->key_block[0], 2);

    // A length above 255 sets the second length byte.
    std::vector<uint8_t> long_key(300, 0x41);
    auto long_state = keyed(long_key);
    EXPECT_EQ(long_state->key_block[0], 300 % 256);
    EXPECT_EQ(long_state->key_block[1], 1);
    // Every key byte counts, even far beyond 32.
    long_key[299] = 0x42;
    auto changed = keyed(long_key);
    EXPECT_NE(0, std::memcmp(long_state->pool, changed->pool, TSS_POOL_BYTES));
}

TEST(TssKey, RefusalsChangeNothing)
{
    auto state = std::make_unique<TSSState>();
    std::memset(state.get(), 0x77, sizeof(TSSState));
    const auto before = std::make_unique<TSSState>(*state);
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    EXPECT_EQ(tss_set_key(nullptr, key, 8), 0);
    EXPECT_EQ(tss_set_key(state.get(), nullptr, 8), 0);
    EXPECT_EQ(tss_set_key(state.get(), key, 0), 0);
    EXPECT_EQ(tss_set_key(state.get(), key, -1), 0);
    EXPECT_EQ(tss_set_key(state.get(), key, INT32_MIN), 0);
    EXPECT_TRUE(same_state(*state, *before));
}

TEST(TssStream, ZeroLengthLeavesStateUnchanged)
{
    auto state = keyed(key8);
    uint8_t buf[5] = {1, 2, 3, 4, 5};
    tss_encrypt(state.get(), buf, 5);
    const auto before = std::make_unique<TSSState>(*state);
    uint8_t untouched = 0x99;
    EXPECT_EQ(tss_encrypt(state.get(), &untouched, 0), 1);
    EXPECT_EQ(tss_decrypt(state.get(), &untouched, 0), 1);
    EXPECT_EQ(untouched, 0x99);
    EXPECT_EQ(state->position, 5);
    EXPECT_TRUE(same_state(*state, *before));
}

TEST(TssStream, AllZeroStateStillRoundTrips)
{
    // What the cipher layer leaves after a refused key setup.
    auto enc = std::make_unique<TSSState>();
    std::memset(enc.get(), 0, sizeof(TSSState));
    auto dec = std::make_unique<TSSState>(*enc);
    const auto plain = pattern(20000);
    std::vector<uint8_t> buf(plain);
    tss_encrypt(enc.get(), buf.data(), static_cast<uint32_t>(buf.size()));
    EXPECT_NE(buf, plain);
    tss_decrypt(dec.get(), buf.data(), static_cast<uint32_t>(buf.size()));
    EXPECT_EQ(buf, plain);
}
