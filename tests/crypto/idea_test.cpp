#include <gtest/gtest.h>

#include "crypto/idea.h"

TEST(IdeaBlock, DesignersVector)
{
    const uint8_t key[16] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8};
    IDEAKeySchedule schedule;
    idea_set_key(&schedule, key);
    uint32_t out[2];
    idea_encrypt_block(&schedule, 0x00000001, 0x00020003, out);
    EXPECT_EQ(out[0], 0x11fbed2bu);
    EXPECT_EQ(out[1], 0x01986de5u);
}
