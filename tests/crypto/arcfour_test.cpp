#include <gtest/gtest.h>

#include <string>

#include "common/vectors.h"
#include "crypto/arcfour.h"

TEST(Arcfour, ClassicVector)
{
    ArcfourState state;
    const std::string key = "Key";
    const std::string text = "Plaintext";
    arcfour_set_key(&state, reinterpret_cast<const uint8_t*>(key.data()), 3);
    uint8_t out[9];
    arcfour_encrypt(&state, out, reinterpret_cast<const uint8_t*>(text.data()), 9);
    EXPECT_EQ(to_hex(out, 9), "bbf316e8d940af0ad3");
}
