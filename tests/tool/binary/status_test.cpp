// A failure is never reported as success: output that could not be written
// ends a run that would have succeeded with status 1 (the files stay
// written), and a file size limit during a save fails the save cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_setup.h"
#include "tool/harness.h"
#include "tool/keys.h"

namespace {

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

enum class Command { new_key, change_passphrase, change_comment };

// Runs one command on a fresh key file in user's work directory; in_child
// sets up the child's streams or limits.
RunResult run_command(const FakeUser& user, Command command, const std::function<void()>& in_child,
                      const std::string& bits = "512")
{
    const std::string key = user.work() + "/key";
    switch (command) {
    case Command::new_key:
        give_seed_file(user);
        return run_morvik(user, {"-b", bits, "-f", key, "-P", "pass", "-C", "c"}, "", "", in_child);
    case Command::change_passphrase:
        install_known_key(user, "cipher1-idea.key");
        return run_morvik(user, {"-p", "-f", key, "-P", KNOWN_PASSPHRASE, "-N", "new"}, "", "", in_child);
    case Command::change_comment:
        install_known_key(user, "cipher1-idea.key");
        write_file(key + ".pub", "old public line\n");
        return run_morvik(user, {"-c", "-f", key, "-P", KNOWN_PASSPHRASE, "-C", "new"}, "", "", in_child);
    }
    return {};
}

// What each command leaves when it succeeded on the files.
void expect_files_written(const FakeUser& user, Command command)
{
    const std::string key = user.work() + "/key";
    const LoadedKey loaded = load_key(key, command == Command::change_comment ? KNOWN_PASSPHRASE
                                           : command == Command::new_key        ? "pass"
                                                                                : "new");
    ASSERT_TRUE(loaded.ok);
    if (command != Command::change_passphrase) {
        EXPECT_EQ(read_file(key + ".pub"), public_line_of(loaded));
    }
    if (command == Command::change_comment) {
        EXPECT_EQ(loaded.comment, "new");
    }
}

struct OutputCase {
    const char* name;
    Command command;
    bool closed;  // standard output closed (>&-), else the full device (>/dev/full)
};

void PrintTo(const OutputCase& c, std::ostream* os)
{
    *os << c.name;
}

class OutputError : public testing::TestWithParam<OutputCase> {};

// With standard output closed no file the tool opens may take its place:
// the files come out whole, and the lost output still gives status 1.
TEST_P(OutputError, EndsWithStatusOneFilesWritten)
{
    const OutputCase& c = GetParam();
    FakeUser user;
    const RunResult run = run_command(user, c.command, [&c] {
        if (c.closed) {
            ::close(1);
        } else {
            const int full = ::open("/dev/full", O_WRONLY);
            ::dup2(full, 1);
            ::close(full);
        }
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Could not write to standard output.\n");
    expect_files_written(user, c.command);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputError,
    testing::Values(OutputCase{"new_key_closed", Command::new_key, true},
                    OutputCase{"new_key_full", Command::new_key, false},
                    OutputCase{"change_passphrase_closed", Command::change_passphrase, true},
                    OutputCase{"change_passphrase_full", Command::change_passphrase, false},
                    OutputCase{"change_comment_closed", Command::change_comment, true},
                    OutputCase{"change_comment_full", Command::change_comment, false}),
    [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

// The access mode of descriptor fd of process pid, from /proc/<pid>/fdinfo.
int access_mode(pid_t pid, int fd)
{
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    for (std::string line; std::getline(info, line);)
        if (line.rfind("flags:", 0) == 0)
            return static_cast<int>(std::stol(line.substr(6), nullptr, 8) & O_ACCMODE);
    return -1;
}

// A closed standard output is held by /dev/null opened read-only while the
// tool runs: no file it opens can become its standard output, and writing
// there still fails.
TEST(ClosedStandardOutput, IsHeldByDevNullReadOnly)
{
    FakeUser user;
    const std::string key = install_known_key(user, "cipher1-idea.key");
    auto child = spawn_morvik_on_pty(user, {"-p", "-f", key}, [] { ::close(1); });
    ASSERT_TRUE(child->expect("Enter old passphrase: "));
    const std::string fd1 = "/proc/" + std::to_string(child->pid()) + "/fd/1";
    EXPECT_EQ(std::filesystem::read_symlink(fd1), "/dev/null");
    EXPECT_EQ(access_mode(child->pid(), 1), O_RDONLY);
    child->send("\x03");
    EXPECT_EQ(child->wait().signal, SIGINT);
}

struct SizeLimitCase {
    const char* name;
    Command command;
    rlim_t limit;  // bytes: below the key file, above the 512-byte seed file
    std::string out_start;
};

void PrintTo(const SizeLimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileSizeLimit : public testing::TestWithParam<SizeLimitCase> {};

// A key file that would pass the limit: "File too large." and status 1, the
// old files as they were and no temporary file left, where SIGXFSZ used to
// end the process half way through the save.
TEST_P(FileSizeLimit, SaveFailsCleanly)
{
    const SizeLimitCase& c = GetParam();
    FakeUser user;
    const std::string key = user.work() + "/key";
    std::string before, pub_before;
    const RunResult run = run_command(
        user, c.command,
        [&c] {
            ::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{c.limit, c.limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        },
        "1024");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out.rfind(c.out_start, 0), 0u) << run.out;
    EXPECT_TRUE(ends_with(run.out, "Saving the key failed: " + key + ": File too large.\n")) << run.out;
    // Nothing else is left: no temporary file, no lock file.
    if (c.command == Command::new_key) {
        EXPECT_EQ(directory_entries(user.work()), std::vector<std::string>{});
    } else {
        EXPECT_EQ(read_file(key), read_file(std::string(MORVIK_TEST_DATA_DIR) + "/keyfiles/cipher1-idea.key"));
        const std::vector<std::string> expected =
            c.command == Command::change_comment ? std::vector<std::string>{"key", "key.pub"}
                                                 : std::vector<std::string>{"key"};
        EXPECT_EQ(directory_entries(user.work()), expected);
        if (c.command == Command::change_comment) {
            EXPECT_EQ(read_file(key + ".pub"), "old public line\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizeLimit,
    testing::Values(SizeLimitCase{"new_key", Command::new_key, 514, "Initializing random number generator...\n"},
                    SizeLimitCase{"change_passphrase", Command::change_passphrase, 100,
                                  "Key has comment 'tester@example'\n"},
                    SizeLimitCase{"change_comment", Command::change_comment, 100,
                                  "Key now has comment 'tester@example'\n"}),
    [](const testing::TestParamInfo<SizeLimitCase>& info) { return std::string(info.param.name); });

}  // namespace
