#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/vectors.h"
#include "random/random_internal.h"
#include "random/randoms.h"

namespace {

std::vector<uint8_t> pool_of(const RandomState& s)
{
    return {s.pool_bytes, s.pool_bytes + RANDOM_STATE_BYTES};
}

bool same_record(const RandomState& a, const RandomState& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A stirred pool whose bytes are not all alike, built from fixed noise only.
RandomState patterned_state()
{
    RandomState s{};
    for (uint32_t i = 0; i < RANDOM_STATE_BYTES; i++)
        s.pool_bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    for (uint32_t i = 0; i < 64; i++)
        s.stir_key[i] = static_cast<uint8_t>(255 - i);
    random_stir(&s);
    return s;
}

}  // namespace

TEST(RandomStir, AllZeroRecordGivesKnownPool)
{
    const auto blocks = read_vector_file("pool.vec");
    ASSERT_EQ(blocks.size(), 1u);
    RandomState s{};
    random_stir(&s);
    EXPECT_EQ(to_hex(pool_of(s)), blocks[0].at("Out"));
    EXPECT_EQ(s.add_position, 0u);
    EXPECT_EQ(s.next_available_byte, 64u);
    // The key of the second pass is pool bytes 0..63 after the first pass,
    // so it differs from the output and the zero key it started with.
    EXPECT_NE(std::memcmp(s.stir_key, std::array<uint8_t, 64>{}.data(), 64), 0);
}

TEST(RandomStir, SamePoolAndKeyGiveSameResultAndTheKeyMatters)
{
    RandomState a = patterned_state();
    RandomState b = a;
    random_stir(&a);
    random_stir(&b);
    EXPECT_TRUE(same_record(a, b));

    RandomState c = patterned_state();
    c.stir_key[63] ^= 1;
    random_stir(&c);
    EXPECT_NE(pool_of(a), pool_of(c));
}

TEST(RandomXorWord, WordsAreBigEndianPoolBytes)
{
    struct Case {
        uint32_t k;
        uint32_t value;
    };
    for (const Case& c : {Case{0, 0x01020304}, Case{5, 0xa0b0c0d0}, Case{255, 0x000000ff}}) {
        RandomState s{};
        s.pool_bytes[4 * c.k] = 0xff;  // XOR, not store
        random_xor_word(&s, c.k, c.value);
        std::vector<uint8_t> expected(RANDOM_STATE_BYTES, 0);
        expected[4 * c.k] = static_cast<uint8_t>(0xff ^ (c.value >> 24));
        expected[4 * c.k + 1] = static_cast<uint8_t>(c.value >> 16);
        expected[4 * c.k + 2] = static_cast<uint8_t>(c.value >> 8);
        expected[4 * c.k + 3] = static_cast<uint8_t>(c.value);
        EXPECT_EQ(pool_of(s), expected) << "word " << c.k;
    }
}

TEST(RandomAddNoise, FullPoolStirsOnlyWhenTheNextByteArrives)
{
    RandomState s = patterned_state();
    const RandomState before = s;
    std::vector<uint8_t> noise(RANDOM_STATE_BYTES);
    for (size_t i = 0; i < noise.size(); i++)
        noise[i] = static_cast<uint8_t>(i ^ 0x5a);

    random_add_noise(&s, noise.data(), RANDOM_STATE_BYTES);
    for (uint32_t i = 0; i < RANDOM_STATE_BYTES; i++)
        ASSERT_EQ(s.pool_bytes[i], before.pool_bytes[i] ^ noise[i]) << i;
    EXPECT_EQ(s.add_position, RANDOM_STATE_BYTES);
    EXPECT_EQ(s.next_available_byte, before.next_available_byte);
    EXPECT_EQ(std::memcmp(s.stir_key, before.stir_key, 64), 0);

    RandomState expected = s;
    random_stir(&expected);
    expected.pool_bytes[0] ^= 0xc3;
    expected.add_position = 1;
    const uint8_t one = 0xc3;
    random_add_noise(&s, &one, 1);
    EXPECT_TRUE(same_record(s, expected));
}

TEST(RandomAddNoise, PiecesGiveTheSameAsOneCall)
{
    std::vector<uint8_t> noise(3000);
    for (size_t i = 0; i < noise.size(); i++)
        noise[i] = static_cast<uint8_t>(i * 13 + 1);
    RandomState whole = patterned_state();
    RandomState pieces = whole;
    random_add_noise(&whole, noise.data(), static_cast<uint32_t>(noise.size()));
    size_t done = 0;
    for (size_t piece : {1u, 1023u, 0u, 1u, 999u, 976u}) {
        random_add_noise(&pieces, noise.data() + done, static_cast<uint32_t>(piece));
        done += piece;
    }
    ASSERT_EQ(done, noise.size());
    EXPECT_TRUE(same_record(whole, pieces));
}

TEST(RandomAddNoise, CountZeroChangesNothing)
{
    for (uint32_t position : {0u, 500u, RANDOM_STATE_BYTES}) {
        RandomState s = patterned_state();
        s.add_position = position;
        const RandomState before = s;
        const uint8_t byte = 0x42;
        random_add_noise(&s, &byte, 0);
        random_add_noise(&s, nullptr, 0);
        EXPECT_TRUE(same_record(s, before)) << "at position " << position;
    }
}

TEST(RandomGetByte, NeverInitialisedPoolHandsOutZerosFromIndexZero)
{
    RandomState s{};
    for (uint32_t i = 0; i < RANDOM_STATE_BYTES; i++) {
        ASSERT_EQ(s.next_available_byte, i);
        ASSERT_EQ(random_get_byte(&s), 0) << i;
    }
    EXPECT_EQ(s.next_available_byte, RANDOM_STATE_BYTES);
    random_get_byte(&s);  // the 1025th draw refills first
    EXPECT_EQ(s.next_available_byte, 65u);
}

TEST(RandomGetByte, AfterAnyStirHands960BytesFrom64ThenRefills)
{
    const auto after_plain_stir = [] { return patterned_state(); };
    const auto after_noise_stir = [] {
        RandomState s = patterned_state();
        std::vector<uint8_t> noise(RANDOM_STATE_BYTES + 10, 0x33);
        random_add_noise(&s, noise.data(), static_cast<uint32_t>(noise.size()));
        return s;
    };
    const auto after_light_noise = [] {
        RandomState s = patterned_state();
        random_add_light_noise(&s);
        return s;
    };
    for (const auto& make : {+after_plain_stir, +after_noise_stir, +after_light_noise}) {
        RandomState s = make();
        const std::vector<uint8_t> pool = pool_of(s);
        for (uint32_t i = 64; i < RANDOM_STATE_BYTES; i++)
            ASSERT_EQ(random_get_byte(&s), pool[i]) << i;
        EXPECT_EQ(s.next_available_byte, RANDOM_STATE_BYTES);
        EXPECT_EQ(pool_of(s), pool);  // drawing alone does not touch the pool

        random_get_byte(&s);  // the 961st
        EXPECT_EQ(s.next_available_byte, 65u);
        EXPECT_NE(pool_of(s), pool);
    }
}

TEST(RandomClear, ZeroesTheWholeRecord)
{
    RandomState s = patterned_state();
    s.next_available_byte = 700;
    s.add_position = 33;
    s.last_device_read = 12345;
    random_clear(&s);
    EXPECT_TRUE(same_record(s, RandomState{}));
}

// The light noise after its first stir, with fixed values: the expected pool
// before the closing stir is written out byte by byte.
TEST(RandomLightNoise, ValuesLandInTheirWordsInOrder)
{
    LightNoise noise{};
    noise.device_bytes[0] = 0x07;
    noise.device_bytes[1] = 0xaa;
    noise.device_count = 2;
    noise.time_seconds = 0x11223344;
    noise.day_microseconds = 0x00012345;
    noise.day_seconds = 0x55667788;
    noise.processor_time = 0x99aabbcc;
    noise.elapsed_ticks = 0xdeadbeef;
    noise.user_ticks = 0x01;
    noise.system_ticks = 0x0102;        // << 8
    noise.child_user_ticks = 0x0103;    // << 16
    noise.child_system_ticks = 0x0104;  // << 24, the 0x01 is shifted out
    noise.process_id = 0x3039;
    noise.parent_process_id = 0x01;
    noise.user_id = 0x03e8;
    noise.group_id = 0x000103e9;        // << 16, the 0x01 is shifted out

    struct Bytes {
        uint32_t offset;
        std::vector<uint8_t> bytes;
    };
    // Device bytes first (pool byte 0 becomes 7, so the time goes to word 7),
    // then the clock and process words.
    const std::vector<Bytes> expected_changes = {
        {0, {0x07, 0xab, 0x23, 0x45}},   // device ^ microseconds
        {4, {0x55, 0x66, 0x77, 0x88}},   // seconds of the day
        {8, {0xde, 0xad, 0xbe, 0xef}},   // elapsed ticks
        {12, {0x99, 0xaa, 0xbb, 0xcc}},  // processor time
        {16, {0x05, 0x02, 0x02, 0x01}},  // process times combined
        {28, {0x11, 0x22, 0x33, 0x44}},  // time() into word 7
        {40, {0x03, 0xe9, 0x03, 0xe8}},  // gid << 16 ^ uid
        {44, {0x00, 0x00, 0x30, 0x39}},  // pid
        {48, {0x00, 0x00, 0x00, 0x01}},  // ppid
        {56, {0x00, 0x64, 0x00, 0x00}},  // constant
    };
    RandomState s{};
    s.add_position = 0;
    RandomState expected = s;
    for (const Bytes& change : expected_changes)
        for (size_t i = 0; i < change.bytes.size(); i++)
            expected.pool_bytes[change.offset + i] = change.bytes[i];
    random_stir(&expected);

    random_mix_light_noise(&s, noise);
    EXPECT_TRUE(same_record(s, expected));
}

TEST(RandomLightNoise, TimeWordIsChosenByPoolByteZeroAndMayCollide)
{
    LightNoise noise{};
    noise.time_seconds = 0x0000ff00;
    noise.process_id = 0x000000f0;
    RandomState s{};
    s.pool_bytes[0] = 11;  // word 11, which also takes the process id
    RandomState expected = s;
    expected.pool_bytes[4 * 11 + 2] = 0xff;
    expected.pool_bytes[4 * 11 + 3] = 0xf0;
    expected.pool_bytes[4 * 14 + 1] = 0x64;
    random_stir(&expected);

    random_mix_light_noise(&s, noise);
    EXPECT_TRUE(same_record(s, expected));
}

TEST(RandomLightNoise, DeviceIsTriedAtMostOncePer300SecondsUnsigned)
{
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    struct Case {
        uint32_t last;
        bool tried;
    };
    // A clock set back makes the unsigned difference large: the device is tried.
    for (const Case& c : {Case{0, true}, Case{now, false}, Case{now - 10, false},
                          Case{now + 1000, true}}) {
        RandomState s = patterned_state();
        s.last_device_read = c.last;
        const auto before = static_cast<uint32_t>(std::time(nullptr));
        random_add_light_noise(&s);
        const auto after = static_cast<uint32_t>(std::time(nullptr));
        if (c.tried) {
            EXPECT_GE(s.last_device_read, before);
            EXPECT_LE(s.last_device_read, after);
        } else {
            EXPECT_EQ(s.last_device_read, c.last);
        }
        EXPECT_EQ(s.next_available_byte, 64u);
        EXPECT_EQ(s.add_position, 0u);
    }
}

// With the random device unreadable and the clocks and process values
// pinned, two pools hand out the same bytes, so two keys would be equal;
// the kernel's bytes make them differ.
TEST(RandomKernelEntropy, PinnedWeakInputsNoLongerGiveEqualBytes)
{
    LightNoise pinned{};
    pinned.time_seconds = 1000000000;
    pinned.day_seconds = 1000000000;
    pinned.process_id = 4242;
    pinned.parent_process_id = 1;
    const auto draw = [&pinned](bool kernel) {
        RandomState s{};
        random_mix_light_noise(&s, pinned);
        if (kernel) {
            EXPECT_EQ(random_add_kernel_entropy(&s), 1);
        }
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 64; i++)
            bytes.push_back(static_cast<uint8_t>(random_get_byte(&s)));
        return bytes;
    };
    EXPECT_EQ(draw(false), draw(false));
    EXPECT_NE(draw(true), draw(true));
    EXPECT_NE(draw(true), draw(false));
}
