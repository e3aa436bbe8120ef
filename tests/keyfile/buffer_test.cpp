#include "keyfile/buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/free_watch.h"

namespace {

constexpr const char* OVER_READ = "buffer_get trying to get more bytes than in buffer";

std::vector<uint8_t> pattern(uint32_t n, uint8_t seed = 1)
{
    std::vector<uint8_t> bytes(n);
    for (uint32_t i = 0; i < n; i++)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// A buffer holding the given number of written and consumed bytes.
void fill(Buffer* buffer, uint32_t written, uint32_t consumed)
{
    const auto bytes = pattern(written);
    buffer_append(buffer, bytes.data(), written);
    buffer_skip(buffer, consumed);
}

std::vector<uint8_t> unread_bytes(const Buffer& buffer)
{
    return std::vector<uint8_t>(buffer_data(&buffer), buffer_data(&buffer) + buffer_length(&buffer));
}

// A buffer filled with written bytes, consumed of them read, then given
// added more (appended or reserved), and the positions that must follow.
struct LayoutCase {
    const char* what;
    uint32_t written, consumed, added;
    uint32_t allocated, read_pos, write_pos;
};

void expect_layout(const Buffer& buffer, const LayoutCase& c)
{
    EXPECT_EQ(buffer.allocated, c.allocated);
    EXPECT_EQ(buffer.read_pos, c.read_pos);
    EXPECT_EQ(buffer.write_pos, c.write_pos);
}

}  // namespace

TEST(Buffer, NewBufferIsEmptyAndZeroLengthReadsSucceed)
{
    Buffer b;
    buffer_init(&b);
    EXPECT_EQ(b.allocated, 4096u);
    EXPECT_EQ(buffer_length(&b), 0u);
    uint8_t byte = 0x5a;
    buffer_get(&b, &byte, 0);
    buffer_skip(&b, 0);
    buffer_trim_tail(&b, 0);
    EXPECT_EQ(byte, 0x5a);
    EXPECT_EQ(buffer_length(&b), 0u);
    buffer_free(&b);
}

TEST(BufferDeathTest, ReadingPastTheEndIsFatalForEveryReader)
{
    Buffer b;
    buffer_init(&b);
    fill(&b, 10, 0);
    uint8_t out[11];
    EXPECT_EXIT(buffer_get(&b, out, 11), testing::ExitedWithCode(255), OVER_READ);
    EXPECT_EXIT(buffer_skip(&b, 11), testing::ExitedWithCode(255), OVER_READ);
    EXPECT_EXIT(buffer_trim_tail(&b, 11), testing::ExitedWithCode(255), OVER_READ);
    EXPECT_EXIT(buffer_get(&b, out, 0xffffffffu), testing::ExitedWithCode(255), OVER_READ);
    buffer_free(&b);
}

TEST(Buffer, ReadingExactlyTheLengthSucceeds)
{
    Buffer b;
    buffer_init(&b);
    const auto bytes = pattern(10);
    buffer_append(&b, bytes.data(), 10);
    std::vector<uint8_t> out(10);
    buffer_get(&b, out.data(), 10);
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(buffer_length(&b), 0u);

    fill(&b, 10, 0);
    buffer_skip(&b, 10);
    EXPECT_EQ(buffer_length(&b), 0u);
    fill(&b, 10, 0);
    buffer_trim_tail(&b, 4);
    EXPECT_EQ(buffer_length(&b), 6u);
    buffer_trim_tail(&b, 6);
    EXPECT_EQ(buffer_length(&b), 0u);
    buffer_free(&b);
}

TEST(Buffer, GrowthAndCompaction)
{
    const LayoutCase cases[] = {
        {"4095 bytes fit the first storage", 0, 0, 4095, 4096, 0, 4095},
        {"4096 bytes need the spare byte: grow", 0, 0, 4096, 12288, 0, 4096},
        {"over half consumed: compact", 4000, 3000, 200, 4096, 0, 1200},
        {"exactly half consumed: grow", 4000, 2048, 200, 8392, 2048, 4200},
        {"one more than half: compact", 4000, 2049, 200, 4096, 0, 2151},
        {"compacted but still too big: grow once", 4000, 3000, 3500, 11692, 0, 4500},
        {"drained buffer restarts at 0", 4000, 4000, 4000, 4096, 0, 4000},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer b;
        buffer_init(&b);
        fill(&b, c.written, c.consumed);
        auto expected = unread_bytes(b);
        const auto more = pattern(c.added, 99);
        buffer_append(&b, more.data(), c.added);
        expect_layout(b, c);
        expected.insert(expected.end(), more.begin(), more.end());
        EXPECT_EQ(unread_bytes(b), expected);
        buffer_free(&b);
    }
}

// A reservation compacts as an append would, but storage that must grow at
// least doubles; the append it was made for then finds its room.
TEST(Buffer, ReserveDoublesWhatMustGrow)
{
    const LayoutCase cases[] = {
        {"room already: nothing moves", 0, 0, 4095, 4096, 0, 0},
        {"4096 bytes need the spare byte: double", 0, 0, 4096, 8192, 0, 0},
        {"more than double asked: what is asked", 0, 0, 20000, 20001, 0, 0},
        {"over half consumed: compact", 4000, 3000, 200, 4096, 0, 1000},
        {"compacted but still short: double", 4000, 3000, 3500, 8192, 0, 1000},
        {"exactly half consumed: double", 4000, 2048, 200, 8192, 2048, 4000},
        {"drained buffer restarts at 0", 4000, 4000, 4000, 4096, 0, 0},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer b;
        buffer_init(&b);
        fill(&b, c.written, c.consumed);
        const auto unread = unread_bytes(b);
        buffer_reserve(&b, c.added);
        expect_layout(b, c);
        EXPECT_EQ(unread_bytes(b), unread);
        const auto more = pattern(c.added, 99);
        buffer_append(&b, more.data(), c.added);
        EXPECT_EQ(b.allocated, c.allocated);
        buffer_free(&b);
    }
}

// Reading a large file a chunk at a time: growing by a chunk each time
// copied the whole buffer once per chunk, quadratic in the file's size.
TEST(Buffer, ALongRunOfReservedAppendsGrowsLogarithmically)
{
    Buffer b;
    buffer_init(&b);
    const auto chunk = pattern(4096);
    uint32_t growths = 0;
    for (int i = 0; i < 4096; i++) {
        const uint32_t before = b.allocated;
        buffer_reserve(&b, 4096);
        buffer_append(&b, chunk.data(), 4096);
        growths += b.allocated != before;
    }
    EXPECT_EQ(buffer_length(&b), 4096u * 4096u);
    EXPECT_LE(growths, 14u);
    EXPECT_EQ(std::vector<uint8_t>(buffer_data(&b) + 4096u * 4095u, buffer_data(&b) + 4096u * 4096u), chunk);
    buffer_free(&b);
}

TEST(Buffer, FilledAndDrainedRepeatedlyNeverGrows)
{
    Buffer b;
    buffer_init(&b);
    const auto bytes = pattern(4000);
    std::vector<uint8_t> out(4000);
    for (int round = 0; round < 50; round++) {
        for (uint32_t piece = 0; piece < 4000; piece += 1000)
            buffer_append(&b, bytes.data() + piece, 1000);
        buffer_get(&b, out.data(), 4000);
        ASSERT_EQ(out, bytes);
    }
    EXPECT_EQ(b.allocated, 4096u);
    buffer_free(&b);
}

TEST(Buffer, ExtendHandsOutTheReservedPlace)
{
    Buffer b;
    buffer_init(&b);
    fill(&b, 3, 1);
    uint8_t* place = nullptr;
    buffer_extend(&b, &place, 2);
    place[0] = 0xaa;
    place[1] = 0xbb;
    EXPECT_EQ(buffer_length(&b), 4u);
    EXPECT_EQ(buffer_data(&b)[2], 0xaa);
    EXPECT_EQ(buffer_data(&b)[3], 0xbb);
    buffer_reset(&b);
    EXPECT_EQ(buffer_length(&b), 0u);
    EXPECT_EQ(b.write_pos, 0u);
    buffer_free(&b);
}

TEST(Buffer, ReleasedStorageHoldsNoDataAnywhere)
{
    const std::string consumed = "consumed secret 0123456789";
    const std::string unread = "unread secret abcdefghijkl";
    const std::string spare = "spare secret ABCDEFGHIJKLM";
    Buffer b;
    buffer_init(&b);
    buffer_append(&b, consumed.data(), static_cast<uint32_t>(consumed.size()));
    buffer_skip(&b, static_cast<uint32_t>(consumed.size()));
    buffer_append(&b, unread.data(), static_cast<uint32_t>(unread.size()));
    // Bytes past write_pos: written, then dropped from the tail.
    buffer_append(&b, spare.data(), static_cast<uint32_t>(spare.size()));
    buffer_trim_tail(&b, static_cast<uint32_t>(spare.size()));

    free_watch_start();
    buffer_free(&b);
    const auto blocks = free_watch_stop();
    ASSERT_FALSE(blocks.empty());
    EXPECT_FALSE(blocks_contain(blocks, consumed));
    EXPECT_FALSE(blocks_contain(blocks, unread));
    EXPECT_FALSE(blocks_contain(blocks, spare));
}

TEST(Buffer, GrowingLeavesNoCopyInReleasedStorage)
{
    const std::string secret = "secret before growth 987654321";
    Buffer b;
    buffer_init(&b);
    buffer_append(&b, secret.data(), static_cast<uint32_t>(secret.size()));
    const auto filler = pattern(8000);
    free_watch_start();
    buffer_append(&b, filler.data(), 8000);
    const auto blocks = free_watch_stop();
    EXPECT_FALSE(blocks_contain(blocks, secret));
    std::string kept(reinterpret_cast<const char*>(buffer_data(&b)), secret.size());
    EXPECT_EQ(kept, secret);
    buffer_free(&b);
}

TEST(Buffer, DumpHexWritesUnreadBytes)
{
    Buffer b;
    buffer_init(&b);
    const uint8_t bytes[] = {0x11, 0x00, 0xab};
    buffer_append(&b, bytes, 3);
    buffer_skip(&b, 1);
    testing::internal::CaptureStderr();
    buffer_dump_hex(&b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), " 00 ab\n");
    EXPECT_EQ(buffer_length(&b), 2u);
    buffer_free(&b);
}
