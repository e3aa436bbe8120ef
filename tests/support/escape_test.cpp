// What a stored comment looks like on the terminal: every byte a terminal
// would act on is spelled out, everything printable stays as it is.
#include <gtest/gtest.h>

#include <string>

#include "support/escape.h"

namespace {

struct EscapeCase {
    const char* name;
    std::string bytes;
    std::string shown;
};

void PrintTo(const EscapeCase& c, std::ostream* os)
{
    *os << c.name;
}

const EscapeCase CASES[] = {
    {"ordinary_comment", "alice@host.example", "alice@host.example"},
    {"every_printable_byte",
     " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~",
     " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"},
    {"backslash_stays", "DOMAIN\\user", "DOMAIN\\user"},
    {"empty", "", ""},
    {"named_controls", "a\rb\nc\td", "a\\rb\\nc\\td"},
    // The attack from the field: go back to the line start and print
    // someone else's fingerprint over ours, then clear the rest.
    {"overwrite_the_line", "x\r2048 sha256:00ff eve@host\x1b[K", "x\\r2048 sha256:00ff eve@host\\x1b[K"},
    {"other_c0_controls", std::string("\x00\x01\x07\x08\x0b\x0c\x1b\x1f", 8),
     "\\x00\\x01\\x07\\x08\\x0b\\x0c\\x1b\\x1f"},
    {"delete", "a\x7f", "a\\x7f"},
    {"c1_csi_and_high_bytes", "\x9b" "2J\x80\xff", "\\x9b2J\\x80\\xff"},
    {"utf8_is_shown_by_value", "caf\xc3\xa9", "caf\\xc3\\xa9"},
};

class TerminalEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(TerminalEscape, ShowsTheBytesWithoutActingOnThem)
{
    const std::string shown = escape_for_terminal(GetParam().bytes);
    EXPECT_EQ(shown, GetParam().shown);
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << static_cast<int>(byte);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalEscape, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

}  // namespace
