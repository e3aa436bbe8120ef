// The passphrase sources of --passin and --passout, read in this process:
// what each notation gives, where a line ends, what is refused (a source
// that gives nothing, a new passphrase of white space, a device, a file too
// large, a file the kernel makes), and that reading never waits for a named
// pipe that has no writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/temp_dir.h"
#include "tool/harness.h"
#include "tool/passphrase/source.h"

namespace {

const char* const PROMPT = "Secret: ";

struct SourceCase {
    const char* name;
    std::string source;  // "DIR" stands for the test's directory
    std::function<void(const TempDir&)> prepare;
    SourceRole role;
    bool held;           // a passphrase comes back
    std::string passphrase;
    std::string message;  // what standard error must hold ("" = nothing)
};

void PrintTo(const SourceCase& c, std::ostream* os)
{
    *os << c.name;
}

// DIR/pass with content, readable by its owner alone.
std::function<void(const TempDir&)> pass_file(const std::string& content)
{
    return [content](const TempDir& dir) { write_file(dir.file("pass"), content, 0600); };
}

class SourceNotation : public testing::TestWithParam<SourceCase> {};

TEST_P(SourceNotation, GivesTheFirstLineOrSaysWhyNot)
{
    const SourceCase& c = GetParam();
    TempDir dir;
    if (c.prepare)
        c.prepare(dir);
    std::string source = c.source;
    if (const size_t at = source.find("DIR"); at != std::string::npos)
        source.replace(at, 3, dir.path());
    ::setenv("MORVIK_SOURCE_TEST", "from the environment", 1);
    ::setenv("MORVIK_SOURCE_EMPTY", "", 1);
    ::setenv("MORVIK_SOURCE_BLANK", " \t", 1);
    ::unsetenv("MORVIK_SOURCE_UNSET");

    testing::internal::CaptureStderr();
    SecretText passphrase;
    const int got = passphrase_from_source(source.c_str(), c.role, PROMPT, &passphrase);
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
const std::string UNKNOWN = "': use pass:TEXT, env:VAR, file:PATH, fd:N or stdin.\n";
constexpr SourceRole CURRENT = SourceRole::current;
constexpr SourceRole NEW = SourceRole::fresh;

std::string empty_message(const std::string& source, const char* option)
{
    return "The passphrase from " + source + " is empty; to use no passphrase, say so with pass: or " + option +
           " ''.\n";
}

std::string blank_message(const std::string& source)
{
    return "The passphrase from " + source +
           " is only white space; to use no passphrase, say so with pass: or -N ''.\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceNotation,
    testing::Values(
        SourceCase{"pass_text", "pass:two words", nullptr, NEW, true, "two words", ""},
        // The one source that may give no passphrase: said in so many words.
        SourceCase{"pass_empty", "pass:", nullptr, NEW, true, "", ""},
        SourceCase{"pass_keeps_colons", "pass:a:b", nullptr, NEW, true, "a:b", ""},
        SourceCase{"env_set", "env:MORVIK_SOURCE_TEST", nullptr, NEW, true, "from the environment", ""},
        SourceCase{"env_unset", "env:MORVIK_SOURCE_UNSET", nullptr, NEW, false, "",
                   "The passphrase variable MORVIK_SOURCE_UNSET is not set.\n"},
        SourceCase{"env_empty_new", "env:MORVIK_SOURCE_EMPTY", nullptr, NEW, false, "",
                   empty_message("env:MORVIK_SOURCE_EMPTY", "-N")},
        SourceCase{"env_empty_current", "env:MORVIK_SOURCE_EMPTY", nullptr, CURRENT, false, "",
                   empty_message("env:MORVIK_SOURCE_EMPTY", "-P")},
        SourceCase{"file_first_line", "file:DIR/pass", pass_file("first\nsecond\n"), NEW, true, "first", ""},
        SourceCase{"file_crlf", "file:DIR/pass", pass_file("first\r\nsecond\r\n"), NEW, true, "first", ""},
        SourceCase{"file_without_line_end", "file:DIR/pass", pass_file("only"), NEW, true, "only", ""},
        SourceCase{"file_empty", "file:DIR/pass", pass_file(""), NEW, false, "", empty_message("file:DIR/pass", "-N")},
        SourceCase{"file_blank_first_line", "file:DIR/pass", pass_file("\nsecond\n"), NEW, false, "",
                   empty_message("file:DIR/pass", "-N")},
        SourceCase{"file_carriage_return_alone", "file:DIR/pass", pass_file("\r\n"), CURRENT, false, "",
                   empty_message("file:DIR/pass", "-P")},
        // White space alone is no new passphrase anyone chose; as a current
        // one it may be what opens a key made before.
        SourceCase{"file_space_new", "file:DIR/pass", pass_file(" \nsecond\n"), NEW, false, "",
                   blank_message("file:DIR/pass")},
        SourceCase{"file_tab_and_cr_new", "file:DIR/pass", pass_file("\t \r\n"), NEW, false, "",
                   blank_message("file:DIR/pass")},
        SourceCase{"env_blank_new", "env:MORVIK_SOURCE_BLANK", nullptr, NEW, false, "",
                   blank_message("env:MORVIK_SOURCE_BLANK")},
        SourceCase{"file_space_current", "file:DIR/pass", pass_file(" \n"), CURRENT, true, " ", ""},
        SourceCase{"env_blank_current", "env:MORVIK_SOURCE_BLANK", nullptr, CURRENT, true, " \t", ""},
        // Spaces around other characters are part of the passphrase.
        SourceCase{"file_spaces_kept", "file:DIR/pass", pass_file(" a b \n"), NEW, true, " a b ", ""},
        SourceCase{"pass_space", "pass: ", nullptr, NEW, true, " ", ""},
        SourceCase{"file_missing", "file:DIR/none", nullptr, NEW, false, "",
                   "Could not read the passphrase from DIR/none: No such file or directory.\n"},
        SourceCase{"file_zero_byte", "file:DIR/pass", pass_file(std::string("a\0b\n", 4)), NEW, false, "",
                   "Could not read the passphrase from DIR/pass: Invalid argument.\n"},
        SourceCase{"file_line_too_long", "file:DIR/pass", pass_file(LONG_LINE + "\n"), NEW, false, "",
                   "Could not read the passphrase from DIR/pass: File too large.\n"},
        // 64 KiB is taken; a byte more is not, whatever its first line.
        SourceCase{"file_of_64_kib", "file:DIR/pass", pass_file("long enough\n" + std::string(65536 - 12, 'x')),
                   NEW, true, "long enough", ""},
        SourceCase{"file_over_64_kib", "file:DIR/pass", pass_file("long enough\n" + std::string(65536 - 11, 'x')),
                   NEW, false, "", "Could not read the passphrase from DIR/pass: it is larger than 64 KiB.\n"},
        SourceCase{"file_a_directory", "file:DIR", nullptr, NEW, false, "",
                   "Could not read the passphrase from DIR: it is not a file or a pipe.\n"},
        SourceCase{"file_dev_null", "file:/dev/null", nullptr, NEW, false, "", empty_message("file:/dev/null", "-N")},
        SourceCase{"file_dev_urandom", "file:/dev/urandom", nullptr, NEW, false, "",
                   "Could not read the passphrase from /dev/urandom: it is a device, not a file or a pipe.\n"},
        SourceCase{"file_dev_zero", "file:/dev/zero", nullptr, NEW, false, "",
                   "Could not read the passphrase from /dev/zero: it is a device, not a file or a pipe.\n"},
        // No writer: nothing given, at once rather than waiting for one.
        SourceCase{"file_fifo_without_writer", "file:DIR/fifo",
                   [](const TempDir& dir) { ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0); }, NEW, false,
                   "", empty_message("file:DIR/fifo", "-N")},
        // A name is shown with its control bytes spelled out.
        SourceCase{"file_name_escaped", "file:DIR/a\x1b[2Jb", nullptr, NEW, false, "",
                   "Could not read the passphrase from DIR/a\\x1b[2Jb: No such file or directory.\n"},
        SourceCase{"fd_not_open", "fd:250", nullptr, NEW, false, "",
                   "Could not read the passphrase from fd:250: Bad file descriptor.\n"},
        SourceCase{"fd_not_a_number", "fd:x", nullptr, NEW, false, "", "Unknown passphrase source 'fd" + UNKNOWN},
        SourceCase{"fd_negative", "fd:-1", nullptr, NEW, false, "", "Unknown passphrase source 'fd" + UNKNOWN},
        SourceCase{"bare_text_not_shown", "hunter2", nullptr, NEW, false, "",
                   "Unknown passphrase source 'hunter2" + UNKNOWN},
        SourceCase{"text_after_colon_not_shown", "PASS:hunter2", nullptr, NEW, false, "",
                   "Unknown passphrase source 'PASS" + UNKNOWN}),
    [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// A descriptor is read up to the end of the first line and no further, so
// the rest is left for whoever reads it next; a socket is read as a pipe is.
TEST(SourceDescriptor, ReadsTheFirstLineOnlyFromAPipeOrASocket)
{
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        int fds[2];
        ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : ::pipe(fds), 0);
        const int reader = socket ? fds[1] : fds[0];
        const int writer = socket ? fds[0] : fds[1];
        const std::string input = "secret line\nnext line\n";
        ASSERT_EQ(::write(writer, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(writer);
        SecretText passphrase;
        ASSERT_EQ(passphrase_from_source(("fd:" + std::to_string(reader)).c_str(), NEW, PROMPT, &passphrase), 1);
        EXPECT_EQ(std::string(passphrase.view()), "secret line");
        char rest[32] = {};
        EXPECT_EQ(::read(reader, rest, sizeof rest - 1), 10);
        EXPECT_STREQ(rest, "next line\n");
        ::close(reader);
    }
}

// A descriptor on a device is never read, nor one whose writer is gone
// without a word; a non-blocking one is waited on until its line comes.
TEST(SourceDescriptor, DevicesAndSilentPipesGiveNothing)
{
    const int device = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(device, 0);
    int silent[2];
    ASSERT_EQ(::pipe(silent), 0);
    ::close(silent[1]);
    const std::string device_source = "fd:" + std::to_string(device);
    const std::string silent_source = "fd:" + std::to_string(silent[0]);
    testing::internal::CaptureStderr();
    SecretText passphrase;
    EXPECT_EQ(passphrase_from_source(device_source.c_str(), NEW, PROMPT, &passphrase), 0);
    EXPECT_EQ(passphrase_from_source(silent_source.c_str(), CURRENT, PROMPT, &passphrase), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Could not read the passphrase from " + device_source + ": it is a device, not a file or a pipe.\n" +
                  empty_message(silent_source, "-P"));
    EXPECT_FALSE(passphrase.held());
    ::close(device);
    ::close(silent[0]);

    int late[2];
    ASSERT_EQ(::pipe2(late, O_NONBLOCK), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::usleep(200 * 1000);
        const ssize_t written = ::write(late[1], "in time\n", 8);
        ::_exit(written == 8 ? 0 : 1);
    }
    ::close(late[1]);
    ASSERT_EQ(passphrase_from_source(("fd:" + std::to_string(late[0])).c_str(), NEW, PROMPT, &passphrase), 1);
    EXPECT_EQ(std::string(passphrase.view()), "in time");
    ::close(late[0]);
    int status = 0;
    ::waitpid(writer, &status, 0);
}

// A regular file the kernel makes is refused whichever way it is named,
// before its first line can become a passphrase; its size (0 for procfs)
// says nothing.
TEST(SourceKernelFile, IsRefusedByNameAndByDescriptor)
{
    const int status = ::open("/proc/self/status", O_RDONLY);
    ASSERT_GE(status, 0);
    const std::string by_descriptor = "fd:" + std::to_string(status);
    const std::string reason = ": it is on procfs, whose files the kernel makes as they are read.\n";
    for (const SourceRole role : {NEW, CURRENT}) {
        testing::internal::CaptureStderr();
        SecretText passphrase;
        EXPECT_EQ(passphrase_from_source("file:/proc/self/status", role, PROMPT, &passphrase), 0);
        EXPECT_EQ(passphrase_from_source(by_descriptor.c_str(), role, PROMPT, &passphrase), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not read the passphrase from /proc/self/status" +
                                                              reason + "Could not read the passphrase from " +
                                                              by_descriptor + reason);
        EXPECT_FALSE(passphrase.held());
    }
    ::close(status);
    // sysfs gives its files the size of a page, not 0: the file system counts.
    const char* const SYSFS_FILE = "/sys/devices/system/cpu/online";
    if (::access(SYSFS_FILE, R_OK) == 0) {
        testing::internal::CaptureStderr();
        SecretText passphrase;
        EXPECT_EQ(passphrase_from_source((std::string("file:") + SYSFS_FILE).c_str(), NEW, PROMPT, &passphrase), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("Could not read the passphrase from ") + SYSFS_FILE +
                      ": it is on sysfs, whose files the kernel makes as they are read.\n");
    }
}

}  // namespace
