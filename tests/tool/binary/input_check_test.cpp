// What cannot be typed is not accepted as a new passphrase, and a new
// comment is one line: refused with a message and status 1 before anything
// is written. A current passphrase of any length still opens its file, and
// comments already stored are read as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/harness.h"
#include "tool/keys.h"

namespace {

const std::string TOO_LONG = "Passphrase is too long: at most 128 characters can be typed.\n";
const std::string NOT_ONE_LINE = "Comment must be one line without control characters.\n";
const std::string LONG_PASSPHRASE(129, 'x');

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;  // "KEY" stands for the key file
    std::string file;               // installed as the key ("" = none)
    std::string input;
    std::string out;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, NothingIsWritten)
{
    const RefusedCase& c = GetParam();
    FakeUser user;
    give_seed_file(user);
    const std::string seed = read_file(user.home() + "/zef/random.bin");
    const std::string key = user.work() + "/key";
    if (!c.file.empty())
        install_known_key(user, c.file);
    const std::string before = read_file(key);
    std::vector<std::string> args = c.args;
    for (auto& a : args)
        if (a == "KEY")
            a = key;
    const RunResult run = run_morvik(user, args, c.input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(file_exists(key), !c.file.empty());
    EXPECT_EQ(read_file(key), before);
    EXPECT_FALSE(file_exists(key + ".pub"));
    EXPECT_EQ(read_file(user.home() + "/zef/random.bin"), seed);
}

const std::string COMMENT_PROMPT = "Key now has comment 'tester@example'\nEnter new comment: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    testing::Values(
        RefusedCase{"new_key_P_too_long", {"-f", "KEY", "-P", LONG_PASSPHRASE, "-C", "c"}, "", "", TOO_LONG},
        RefusedCase{"new_key_N_too_long", {"-f", "KEY", "-N", LONG_PASSPHRASE, "-C", "c"}, "", "", TOO_LONG},
        RefusedCase{"p_N_too_long", {"-p", "-f", "KEY", "-P", KNOWN_PASSPHRASE, "-N", LONG_PASSPHRASE},
                    "cipher1-idea.key", "", TOO_LONG},
        RefusedCase{"new_key_comment_newline", {"-f", "KEY", "-P", "", "-C", "two\nlines"}, "", "", NOT_ONE_LINE},
        RefusedCase{"new_key_comment_tab", {"-f", "KEY", "-P", "", "-C", "a\tb"}, "", "", NOT_ONE_LINE},
        RefusedCase{"new_key_comment_delete", {"-f", "KEY", "-P", "", "-C", "a\x7f"}, "", "", NOT_ONE_LINE},
        RefusedCase{"c_comment_option_cr", {"-c", "-f", "KEY", "-C", "a\rb"}, "cipher0-none.key", "", NOT_ONE_LINE},
        RefusedCase{"c_typed_escape", {"-c", "-f", "KEY"}, "cipher0-none.key", "\x1b[31mred\n",
                    COMMENT_PROMPT + NOT_ONE_LINE},
        RefusedCase{"c_typed_zero_byte", {"-c", "-f", "KEY"}, "cipher0-none.key", std::string("a\0b\n", 4),
                    COMMENT_PROMPT + NOT_ONE_LINE},
        RefusedCase{"c_typed_crlf", {"-c", "-f", "KEY"}, "cipher0-none.key", "windows line\r\n",
                    COMMENT_PROMPT + NOT_ONE_LINE}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// The limits themselves: 128 characters are a passphrase that can be typed,
// bytes from 0x80 up belong in a comment.
TEST(Accepted, LongestNewPassphraseAndNonAsciiComment)
{
    FakeUser user;
    give_seed_file(user);
    const std::string key = user.work() + "/key";
    const std::string longest(128, 'y');
    const std::string comment = "J\xc3\xbcrgen's key \xe2\x9c\x93";
    const RunResult run = run_morvik(user, {"-b", "512", "-f", key, "-P", longest, "-C", comment});
    EXPECT_EQ(run.status, 0) << run.out;
    const LoadedKey loaded = load_key(key, longest);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.comment, comment);
    EXPECT_EQ(read_file(key + ".pub"), public_line_of(loaded));
}

// An existing file may be protected by a passphrase of any length and hold
// any comment: it opens, its comment is kept as it is, and shown with its
// control characters spelled out.
TEST(Accepted, ExistingLongPassphraseAndControlCharacterComment)
{
    FakeUser user;
    const std::string key = user.work() + "/key";
    const std::string current(200, 'z');
    save_known_key(key, current, nullptr, "line one\nline two");
    const RunResult run = run_morvik(user, {"-p", "-f", key, "-P", current, "-N", "short"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "Key has comment 'line one\\nline two'\n"
                       "Your identification has been saved with the new passphrase.\n"
                       "The key file is now in the sealed format, which resists offline guessing.\n");
    EXPECT_EQ(load_key(key, "short").comment, "line one\nline two");
}

}  // namespace
