// The new key command through the real binary. Each run makes a key, so
// there are few of them, with small keys; a seed file is put in place first
// so that no system status commands are run.
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "tool/harness.h"
#include "tool/keys.h"

namespace {

mode_t current_umask()
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

struct QuietCase {
    const char* name;
    std::vector<std::string> passphrase_options;
    std::string passphrase;  // the one the key must open with
};

void PrintTo(const QuietCase& c, std::ostream* os)
{
    *os << c.name;
}

class NewKeyQuiet : public testing::TestWithParam<QuietCase> {};

// With -f, a passphrase option and -C nothing is asked.
TEST_P(NewKeyQuiet, AsksNothingAndWritesBothFiles)
{
    FakeUser user;
    give_seed_file(user);
    const std::string key = user.work() + "/my key";
    std::vector<std::string> args{"-b", "512", "-f", key, "-C", "a comment with spaces"};
    args.insert(args.end(), GetParam().passphrase_options.begin(), GetParam().passphrase_options.end());
    const RunResult run = run_morvik(user, args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("Initializing random number generator...\n", 0), 0u);

    const LoadedKey loaded = load_key(key, GetParam().passphrase);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.bits, 512u);
    EXPECT_EQ(loaded.comment, "a comment with spaces");
    const std::string line = public_line_of(loaded);
    EXPECT_EQ(line.rfind("512 ", 0), 0u);
    EXPECT_EQ(read_file(key + ".pub"), line);
    const size_t at = run.out.find("Your identification");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(run.out.substr(at), saved_lines(key, line));
    EXPECT_EQ(file_mode(key), 0600u);
    EXPECT_EQ(file_mode(key + ".pub"), 0666u & ~current_umask());
    EXPECT_EQ(file_mode(user.home() + "/zef/random.bin"), 0600u);
    if (!GetParam().passphrase.empty()) {
        EXPECT_FALSE(load_key(key, "").ok);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewKeyQuiet,
    testing::Values(QuietCase{"passphrase", {"-P", "pass one"}, "pass one"},
                    QuietCase{"new_passphrase_when_no_P", {"-N", "pass two"}, "pass two"},
                    QuietCase{"P_wins_over_N", {"-N", "not this", "-P", "this one"}, "this one"},
                    QuietCase{"empty_passphrase", {"-P", ""}, ""}),
    [](const testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

// Nothing new to ask: a failed save ends the run instead of repeating.
TEST(NewKeyQuietFailure, EndsWithTheReason)
{
    FakeUser user;
    give_seed_file(user);
    const std::string key = user.work() + "/no/such/dir/key";
    const RunResult run = run_morvik(user, {"-b", "512", "-f", key, "-P", "x", "-C", "c"});
    EXPECT_EQ(run.status, 1);
    const std::string message = "Saving the key failed: " + key + ": No such file or directory.\n";
    ASSERT_GE(run.out.size(), message.size());
    EXPECT_EQ(run.out.substr(run.out.size() - message.size()), message);
}

struct OverwriteCase {
    const char* name;
    std::string answer;
    bool replaced;
};

void PrintTo(const OverwriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class NewKeyOverwrite : public testing::TestWithParam<OverwriteCase> {};

TEST_P(NewKeyOverwrite, OnlyYesReplaces)
{
    FakeUser user;
    give_seed_file(user);
    const std::string key = user.work() + "/key";
    write_file(key, "old key");
    const RunResult run = run_morvik(user, {"-b", "512", "-f", key, "-P", "", "-C", "c"}, GetParam().answer);
    const std::string question = key + " already exists.\nOverwrite (y/n)? ";
    const size_t at = run.out.find(question);
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string after = run.out.substr(at + question.size());
    if (GetParam().replaced) {
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(load_key(key, "").ok);
        EXPECT_EQ(after.rfind("Your identification has been saved in " + key, 0), 0u);
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(after, "");
        EXPECT_EQ(read_file(key), "old key");
        EXPECT_FALSE(file_exists(key + ".pub"));
    }
    // End of input is said, where a "no" is not.
    EXPECT_EQ(run.err, GetParam().answer.empty() ? "End of input at \"Overwrite (y/n)\".\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Answers, NewKeyOverwrite,
                         testing::Values(OverwriteCase{"y", "y\n", true}, OverwriteCase{"Yes", "Yes\n", true},
                                         OverwriteCase{"n", "n\n", false}, OverwriteCase{"empty", "\n", false},
                                         OverwriteCase{"end_of_input", "", false}),
                         [](const testing::TestParamInfo<OverwriteCase>& info) {
                             return std::string(info.param.name);
                         });

// At a terminal: a typed name in a missing directory fails and the name is
// asked again; Enter takes the default path; differing passphrases are asked
// again; nothing typed at a passphrase prompt shows; the comment is user@host.
TEST(NewKeyInteractive, FullDialogue)
{
    FakeUser user;
    give_seed_file(user);
    auto child = spawn_morvik_on_pty(user, {"-b", "512"});
    const std::string name_prompt = "Enter file in which to save the key ($HOME/zef/identity): ";
    const std::string first = "Enter passphrase (empty for no passphrase): ";
    const std::string again = "Enter same passphrase again: ";

    ASSERT_TRUE(child->expect(name_prompt, 60000));
    child->send("missing/key\r");
    const auto answer = [&child](const std::string& prompt, const std::string& keys) {
        ASSERT_TRUE(child->expect(prompt));
        child->send(keys);
    };
    answer(first, "alpha-secret\r");
    answer(again, "beta-secret\r");
    ASSERT_TRUE(child->expect("Passphrases do not match.  Try again.\n"));
    answer(first, "gamma-secret\r");
    answer(again, "gamma-secret\r");
    ASSERT_TRUE(child->expect("Saving the key failed: missing/key: No such file or directory.\n"))
        << child->screen();
    ASSERT_TRUE(child->expect(name_prompt));
    child->send("\r");
    answer(first, "delta-secret\r");
    answer(again, "delta-secret\r");
    const RunResult run = child->wait();
    EXPECT_EQ(run.status, 0) << child->screen();

    const std::string key = user.home() + "/zef/identity";
    const LoadedKey loaded = load_key(key, "delta-secret");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.comment, std::string("tester@") + FAKE_HOST_NAME);
    EXPECT_NE(child->unread().find(saved_lines(key, public_line_of(loaded))), std::string::npos)
        << child->screen();
    EXPECT_EQ(read_file(key + ".pub"), public_line_of(loaded));
    EXPECT_EQ(child->screen().find("secret"), std::string::npos) << child->screen();
}

#if defined(__x86_64__)
constexpr uint32_t THIS_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t THIS_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t THIS_ARCH = 0;
#endif

// In the child before exec: every getrandom call fails with ENOSYS, as on a
// kernel without it; everything else is allowed.
void refuse_getrandom()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THIS_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(125);
}

// Without the kernel's random bytes no key is made: the seed file read at
// start is not even renewed.
TEST(NewKeyKernelRandomness, NoKeyWhenGetrandomFails)
{
    if (THIS_ARCH == 0)
        GTEST_SKIP() << "no seccomp filter for this architecture here";
    FakeUser user;
    give_seed_file(user);
    const std::string seed = read_file(user.home() + "/zef/random.bin");
    const std::string key = user.work() + "/key";
    const RunResult run =
        run_morvik(user, {"-b", "512", "-f", key, "-P", "", "-C", "c"}, "", "", refuse_getrandom);
    ASSERT_NE(run.status, 125) << "the filter could not be installed";
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "Initializing random number generator...\n"
                       "Could not get random bytes from the kernel: Function not implemented.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(file_exists(key));
    EXPECT_FALSE(file_exists(key + ".pub"));
    EXPECT_EQ(read_file(user.home() + "/zef/random.bin"), seed);
}

}  // namespace
