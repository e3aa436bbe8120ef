// JSON strings for the listings: what is escaped (everything a terminal or
// a text display acts on), what is kept, and the base64 member that keeps a
// name that is not UTF-8 recoverable. The whole programs' JSON is read back
// by Python in listing_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "tool/output/json.h"

namespace {

struct JsonCase {
    const char* name;
    std::string text;
    std::string json;
};

TEST(JsonString, EscapesWhatActsOnADisplayAndKeepsTheRest)
{
    const JsonCase cases[] = {
        {"plain", "id_rsa.pub", "\"id_rsa.pub\""},
        {"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"short_forms", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {"c0_escape_del", std::string("\x00\x01\x1b[2J\x7f", 7), "\"\\u0000\\u0001\\u001b[2J\\u007f\""},
        // C1 controls written in UTF-8: NEL, CSI and the last of them.
        {"c1_controls", "\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", "\"\\u0080\\u0085\\u009b\\u009f\""},
        {"first_after_c1_kept", "\xc2\xa0\xc3\xbc", "\"\xc2\xa0\xc3\xbc\""},
        {"line_and_paragraph_separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "\"a\\u2028b\\u2029\""},
        {"bidi_controls",
         "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae"
         "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
         "\"\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069\""},
        // Neighbours of the escaped ranges stay as they are.
        {"neighbours_kept", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\""},
        {"four_byte_kept", "\xf0\x9f\x94\x91", "\"\xf0\x9f\x94\x91\""},
        {"invalid_bytes", "a\xff\xc2z\xed\xa0\x80", "\"a\\ufffd\\ufffdz\\ufffd\\ufffd\\ufffd\""},
        {"lone_c1_byte", "\x85", "\"\\ufffd\""},
    };
    for (const JsonCase& c : cases)
        EXPECT_EQ(json_string(c.text), c.json) << c.name;
}

TEST(JsonString, BytesMemberOnlyForTextThatIsNotUtf8)
{
    EXPECT_EQ(json_text_members("file", "caf\xc3\xa9\xe2\x80\xae"), "\"file\":\"caf\xc3\xa9\\u202e\"");
    EXPECT_EQ(json_bytes_or_null("caf\xc3\xa9"), "null");
    // "a\xff" in base64 is "Yf8=".
    EXPECT_EQ(json_text_members("file", "a\xff"), "\"file\":\"a\\ufffd\",\"file_bytes\":\"Yf8=\"");
    EXPECT_EQ(json_bytes_or_null("a\xff"), "\"Yf8=\"");
    EXPECT_TRUE(json_valid_utf8(""));
    EXPECT_FALSE(json_valid_utf8("\xc0\x80"));  // an over-long NUL
}

}  // namespace
