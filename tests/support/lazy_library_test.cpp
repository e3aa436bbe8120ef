#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "support/lazy_library.h"

namespace {

struct OpenCase {
    const char* name;
    const char* soname;
    std::array<const char*, 2> functions;
    const char* error;  // the start of the error line, or null when it opens
};

TEST(LazyLibrary, OpensOnlyWhenTheLibraryHasEveryFunction)
{
    const OpenCase cases[] = {
        {"all there", "libm.so.6", {"fabs", "hypot"}, nullptr},
        {"no such library", "libmorvik-missing.so.9", {"fabs", "hypot"},
         "libmorvik-missing.so.9: cannot open shared object file"},
        {"a function missing", "libm.so.6", {"fabs", "morvik_missing"}, "libm.so.6: no function morvik_missing"},
    };
    for (const OpenCase& c : cases) {
        std::array<void*, 2> functions{};
        LazyLibraryError error{};
        const int opened = lazy_library_open(c.soname, c.functions, functions, &error);
        EXPECT_EQ(opened, c.error == nullptr ? 1 : 0) << c.name;
        if (c.error != nullptr) {
            EXPECT_EQ(std::string(error.text).rfind(c.error, 0), 0u) << c.name << ": " << error.text;
            EXPECT_EQ(functions[0], nullptr) << c.name << ": a function found before the failure was kept";
            EXPECT_EQ(functions[1], nullptr) << c.name;
        } else {
            EXPECT_EQ(lazy_library_function<double (*)(double)>(LazyLibrary<2>{1, functions, {}}, 0)(-2.5), 2.5);
            EXPECT_EQ(lazy_library_function<double (*)(double, double)>(LazyLibrary<2>{1, functions, {}}, 1)(3, 4),
                      5.0);
        }
    }
}

TEST(LazyLibrary, CallingIntoALibraryThatDidNotOpenEndsTheProgram)
{
    const auto library = lazy_library_load("libmorvik-missing.so.9", std::array<const char*, 1>{"f"});
    EXPECT_EQ(library.opened, 0);
    EXPECT_EXIT(lazy_library_function<void (*)()>(library, 0)(), testing::ExitedWithCode(255),
                "^libmorvik-missing.so.9: cannot open shared object file");
}

}  // namespace
