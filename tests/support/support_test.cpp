#include <gtest/gtest.h>

#include <cstring>

#include "support/log.h"
#include "support/xmalloc.h"

TEST(Xstrcopy, NullAndEmptyGiveFreshEmptyString)
{
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        char* copy = xstrcopy(text);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, "");
        EXPECT_NE(copy, text);
        xfree(copy);
    }
}
