#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <string>

#include "support/xmalloc.h"

#if defined(__SANITIZE_ADDRESS__)
#define MORVIK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVIK_TEST_ASAN 1
#endif
#endif

#ifdef MORVIK_TEST_ASAN
// Under AddressSanitizer a request above its maximum allocation size fails
// like a real out-of-memory (null result, after a warning line of its own)
// instead of ending the process itself.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}
#endif

namespace {

// Makes the allocator fail for real for anything near a gigabyte: a small
// address-space limit. AddressSanitizer needs its large shadow mappings, so
// there the size cap above does the job instead.
void limit_memory()
{
#ifndef MORVIK_TEST_ASAN
    const rlimit limit{512u << 20, 512u << 20};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
}

// The message is the last line; a sanitizer may have printed a warning first.
struct OomCase {
    uint32_t size;
    const char* printed;  // as "%d" prints it
};
constexpr OomCase kOomCases[] = {
    {0x7fffffffu, "2147483647"},
    {0x80000000u, "-2147483648"},
    {0xffffffffu, "-1"},
};

TEST(XmallocDeathTest, ImpossibleSizeEndsWithTheSize)
{
    for (const auto& c : kOomCases) {
        SCOPED_TRACE(c.printed);
        EXPECT_EXIT(
            {
                limit_memory();
                xmalloc(c.size);
            },
            testing::ExitedWithCode(255),
            std::string("(^|\n)xmalloc: out of memory \\(allocating ") + c.printed + " bytes\\)\n$");
    }
}

TEST(XmallocDeathTest, ImpossibleResizeEndsWithTheSize)
{
    for (const auto& c : kOomCases) {
        SCOPED_TRACE(c.printed);
        EXPECT_EXIT(
            {
                void* block = xmalloc(16);
                limit_memory();
                xrealloc(block, c.size);
            },
            testing::ExitedWithCode(255),
            std::string("(^|\n)xrealloc: out of memory \\(new_size ") + c.printed + " bytes\\)\n$");
    }
}

TEST(XmallocDeathTest, NullBlockIsRefused)
{
    EXPECT_EXIT(xrealloc(nullptr, 16), testing::ExitedWithCode(255), "^xrealloc: NULL pointer given as argument\n$");
    EXPECT_EXIT(xfree(nullptr), testing::ExitedWithCode(255), "^xfree: NULL pointer given as argument\n$");
}

TEST(Xrealloc, KeepsContentsUpToTheSmallerSize)
{
    auto* block = static_cast<char*>(xmalloc(6));
    std::memcpy(block, "hello", 6);
    block = static_cast<char*>(xrealloc(block, 100000));
    EXPECT_STREQ(block, "hello");
    block = static_cast<char*>(xrealloc(block, 3));
    EXPECT_EQ(std::string(block, 3), "hel");
    xfree(block);
}

TEST(Xstrcopy, CopiesIntoAFreshBlock)
{
    const std::string long_text(5000, 'x');
    for (const char* text : {"a", "user@host", long_text.c_str()}) {
        char* copy = xstrcopy(text);
        EXPECT_NE(copy, text);
        EXPECT_STREQ(copy, text);
        xfree(copy);
    }
}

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

}  // namespace
