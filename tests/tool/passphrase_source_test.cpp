// The passphrase sources of --passin and --passout, read in this process:
// what each notation gives, where a line ends, and what is refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "common/temp_dir.h"
#include "tool/harness.h"
#include "tool/passphrase.h"

namespace {

struct SourceCase {
    const char* name;
    std::string source;       // "DIR" stands for the test's directory
    std::string file;         // content of DIR/pass when not empty
    bool held;                // a passphrase comes back
    std::string passphrase;
    std::string message;      // what standard error must hold ("" = nothing)
};

void PrintTo(const SourceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SourceNotation : public testing::TestWithParam<SourceCase> {};

TEST_P(SourceNotation, GivesTheFirstLineOrSaysWhyNot)
{
    const SourceCase& c = GetParam();
    TempDir dir;
    if (!c.file.empty())
        write_file(dir.file("pass"), c.file, 0600);
    std::string source = c.source;
    if (const size_t at = source.find("DIR"); at != std::string::npos)
        source.replace(at, 3, dir.path());
    ::setenv("MORVIK_SOURCE_TEST", "from the environment", 1);
    ::unsetenv("MORVIK_SOURCE_UNSET");

    testing::internal::CaptureStderr();
    SecretText passphrase;
    const int got = passphrase_from_source(source.c_str(), &passphrase);
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got == 1, c.held);
    EXPECT_EQ(passphrase.held(), c.held);
    if (c.held) {
        EXPECT_EQ(std::string(passphrase.view()), c.passphrase);
    }
    if (const size_t at = message.find(dir.path()); at != std::string::npos)
        message.replace(at, dir.path().size(), "DIR");
    EXPECT_EQ(message, c.message);
}

const std::string LONG_LINE(4097, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceNotation,
    testing::Values(
        SourceCase{"pass_text", "pass:two words", "", true, "two words", ""},
        SourceCase{"pass_empty", "pass:", "", true, "", ""},
        SourceCase{"pass_keeps_colons", "pass:a:b", "", true, "a:b", ""},
        SourceCase{"env_set", "env:MORVIK_SOURCE_TEST", "", true, "from the environment", ""},
        SourceCase{"env_unset", "env:MORVIK_SOURCE_UNSET", "", false, "",
                   "The passphrase variable MORVIK_SOURCE_UNSET is not set.\n"},
        SourceCase{"file_first_line", "file:DIR/pass", "first\nsecond\n", true, "first", ""},
        SourceCase{"file_crlf", "file:DIR/pass", "first\r\nsecond\r\n", true, "first", ""},
        SourceCase{"file_without_line_end", "file:DIR/pass", "only", true, "only", ""},
        SourceCase{"file_empty_line", "file:DIR/pass", "\nsecond\n", true, "", ""},
        SourceCase{"file_missing", "file:DIR/none", "", false, "",
                   "Could not read the passphrase from DIR/none: No such file or directory.\n"},
        SourceCase{"file_zero_byte", "file:DIR/pass", std::string("a\0b\n", 4), false, "",
                   "Could not read the passphrase from DIR/pass: Invalid argument.\n"},
        SourceCase{"file_line_too_long", "file:DIR/pass", LONG_LINE + "\n", false, "",
                   "Could not read the passphrase from DIR/pass: File too large.\n"},
        SourceCase{"fd_not_open", "fd:250", "", false, "",
                   "Could not read the passphrase from fd:250: Bad file descriptor.\n"},
        SourceCase{"fd_not_a_number", "fd:x", "", false, "",
                   "Unknown passphrase source 'fd': use pass:TEXT, env:VAR, file:PATH, fd:N or stdin.\n"},
        SourceCase{"fd_negative", "fd:-1", "", false, "",
                   "Unknown passphrase source 'fd': use pass:TEXT, env:VAR, file:PATH, fd:N or stdin.\n"},
        SourceCase{"bare_text_not_shown", "hunter2", "", false, "",
                   "Unknown passphrase source 'hunter2': use pass:TEXT, env:VAR, file:PATH, fd:N or stdin.\n"},
        SourceCase{"text_after_colon_not_shown", "PASS:hunter2", "", false, "",
                   "Unknown passphrase source 'PASS': use pass:TEXT, env:VAR, file:PATH, fd:N or stdin.\n"}),
    [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// A descriptor is read up to the end of the first line and no further, so
// the rest is left for whoever reads it next.
TEST(SourceDescriptor, ReadsTheFirstLineOnly)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string input = "secret line\nnext line\n";
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    SecretText passphrase;
    ASSERT_EQ(passphrase_from_source(("fd:" + std::to_string(fds[0])).c_str(), &passphrase), 1);
    EXPECT_EQ(std::string(passphrase.view()), "secret line");
    char rest[32] = {};
    EXPECT_EQ(::read(fds[0], rest, sizeof rest - 1), 10);
    EXPECT_STREQ(rest, "next line\n");
    ::close(fds[0]);
}

}  // namespace
