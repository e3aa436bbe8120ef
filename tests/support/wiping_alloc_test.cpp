// The wiping allocator: nothing a block held survives its release or a move,
// whatever size the caller claims, and GMP's integers handed to it leave no
// limb behind (where GMP's own functions do).
#include "support/wiping_alloc.h"

#include <gmp.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/free_watch.h"

namespace {

const std::string SECRET = "a secret that must not linger: 0123456789abcdef";

TEST(WipingAlloc, ReleasedAndMovedBlocksHoldNothing)
{
    free_watch_start();
    auto* block = static_cast<char*>(wiping_allocate(SECRET.size()));
    std::memcpy(block, SECRET.data(), SECRET.size());
    const auto first_address = reinterpret_cast<uintptr_t>(block);

    // More than the block has room for: the contents move, the old block is wiped.
    const size_t room = ::malloc_usable_size(block);
    auto* moved = static_cast<char*>(wiping_reallocate(block, SECRET.size(), room + 4096));
    // (Compared in place: a std::string copy would itself be freed unwiped.)
    EXPECT_NE(reinterpret_cast<uintptr_t>(moved), first_address);
    EXPECT_EQ(std::memcmp(moved, SECRET.data(), SECRET.size()), 0);

    // Less than it has: the same block, contents in place.
    EXPECT_EQ(wiping_reallocate(moved, room + 4096, 8), moved);
    EXPECT_EQ(std::memcmp(moved, SECRET.data(), SECRET.size()), 0);

    // Released with the small size last asked for: still wiped whole.
    wiping_release(moved, 8);
    const auto blocks = free_watch_stop();
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_FALSE(blocks_contain(blocks, SECRET));
    EXPECT_FALSE(blocks_contain(blocks, SECRET.substr(0, 8)));
}

// The limbs of a 256-bit number as they lie in memory (least significant
// limb first, each in the machine's byte order).
std::vector<uint8_t> limb_bytes(const mpz_t x)
{
    const size_t count = mpz_size(x);
    std::vector<uint8_t> bytes(count * sizeof(mp_limb_t));
    std::memcpy(bytes.data(), mpz_limbs_read(x), bytes.size());
    return bytes;
}

TEST(WipingAlloc, GmpIntegersLeaveNoLimbsInReleasedMemory)
{
    const char* hex = "c0ffee1234567890fedcba0987654321deadbeef13579bdf2468ace0f1e2d3c5";
    for (const bool wiping : {false, true}) {
        SCOPED_TRACE(wiping ? "wiping allocator" : "GMP's own functions");
        if (wiping)
            mp_set_memory_functions(wiping_allocate, wiping_reallocate, wiping_release);
        else
            mp_set_memory_functions(nullptr, nullptr, nullptr);
        mpz_t x;
        mpz_init_set_str(x, hex, 16);
        const std::vector<uint8_t> needle = limb_bytes(x);
        free_watch_start();
        // A shift by whole limbs grows the integer (a move) and keeps the
        // limbs' bytes together; the shift back and the release follow.
        mpz_mul_2exp(x, x, 64 * 64);
        mpz_tdiv_q_2exp(x, x, 64 * 64);
        mpz_clear(x);
        const auto blocks = free_watch_stop();
        // GMP's own functions show that the watch would see them.
        EXPECT_EQ(blocks_contain(blocks, needle), !wiping);
    }
    mp_set_memory_functions(nullptr, nullptr, nullptr);
}

}  // namespace
