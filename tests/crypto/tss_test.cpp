#include <gtest/gtest.h>

#include <memory>

#include "common/vectors.h"
#include "crypto/tss.h"

TEST(Tss, FirstBytesOfKnownStream)
{
    auto state = std::make_unique<TSSState>();
    const uint8_t key[] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    ASSERT_EQ(tss_set_key(state.get(), key, 8), 1);
    uint8_t buf[7];
    for (int i = 0; i < 7; i++)
        buf[i] = static_cast<uint8_t>(7 * i + 3);
    tss_encrypt(state.get(), buf, 7);
    EXPECT_EQ(to_hex(buf, 7), "2d11af11747fc5");
}
