// Exports to streams: "-", /dev/stdout, /dev/stderr and /dev/fd/N are the
// descriptors the tool was handed, written as they are, never looked up,
// asked about or replaced; a private key never goes to standard output,
// standard error or a terminal; and nothing under /dev is ever replaced,
// shown in a private /dev where a link at /dev/stdout stands as on a
// real system.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "common/file_setup.h"
#include "tool/harness.h"
#include "tool/keys.h"

namespace {

const std::string PROTECTED = "cipher1-idea.key";
const std::string PUB_LINE = known_public_line(KNOWN_COMMENT);

// Descriptor 3 of the run: the file at path, opened with flags.
std::function<void()> descriptor_3(const std::string& path, int flags)
{
    return [path, flags] {
        const int fd = ::open(path.c_str(), flags, 0600);
        if (fd >= 0 && fd != 3) {
            ::dup2(fd, 3);
            ::close(fd);
        }
    };
}

struct StreamCase {
    const char* name;
    std::string output;
    bool on_stdout;  // else on standard error
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExportStream : public testing::TestWithParam<StreamCase> {};

// The line arrives on the stream; nothing is asked, nothing is said, no
// file is made, even with "y" waiting on standard input.
TEST_P(ExportStream, GetsTheDataAsItIs)
{
    const StreamCase& c = GetParam();
    FakeUser user;
    install_known_key(user, PROTECTED);
    const RunResult run = run_morvik(user, {"-e", "pub", "-f", "key", "-o", c.output}, "y\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.on_stdout ? PUB_LINE : "");
    EXPECT_EQ(run.err, c.on_stdout ? "" : PUB_LINE);
    EXPECT_EQ(directory_entries(user.work()), std::vector<std::string>{"key"});
}

INSTANTIATE_TEST_SUITE_P(Names, ExportStream,
                         testing::Values(StreamCase{"dash", "-", true}, StreamCase{"dev_stdout", "/dev/stdout", true},
                                         StreamCase{"dev_stderr", "/dev/stderr", false},
                                         StreamCase{"dev_fd_1", "/dev/fd/1", true},
                                         StreamCase{"dev_fd_2", "/dev/fd/2", false}),
                         [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// A descriptor the shell opened for the run (3>file): the private key may
// go there, as it is not a terminal; openssl reads what arrived.
TEST(ExportStream, PrivateKeyGoesToAnOpenDescriptor)
{
    FakeUser user;
    install_known_key(user, PROTECTED);
    const std::string out = user.path("handed.pem");
    const RunResult run = run_morvik(user, {"-e", "pkcs8", "-f", "key", "-P", KNOWN_PASSPHRASE, "-N", "", "-o",
                                            "/dev/fd/3"},
                                     "", "", descriptor_3(out, O_WRONLY | O_CREAT | O_TRUNC));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const PeerResult modulus = run_peer("openssl rsa -noout -modulus -in " + out + " 2>&1");
    EXPECT_EQ(modulus.status, 0) << modulus.out;
    EXPECT_EQ(directory_entries(user.work()), std::vector<std::string>{"key"});
}

// A descriptor that is not open, or open only for reading, is refused
// before anything is asked; so is a private key for standard output or
// standard error, whatever name they are given.
TEST(ExportStream, RefusedTargetsWriteNothing)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string to_stdout = "A private key is never written to standard output: name its file with -o.\n";
    const std::string to_terminal =
        "A private key is never written to standard error or to a terminal: name its file with -o.\n";
    const Case cases[] = {
        {{"-e", "pub", "-f", "key", "-o", "/dev/fd/7"}, "/dev/fd/7: Bad file descriptor\n"},
        {{"-e", "pub", "-f", "key", "-o", "/dev/fd/99999999999"},
         "/dev/fd/99999999999: Bad file descriptor\n"},
        {{"-e", "pem", "-f", "key", "-o", "/dev/fd/3"}, "/dev/fd/3: Bad file descriptor\n"},
        {{"-e", "pkcs8", "-f", "key", "-o", "/dev/fd/3"}, "/dev/fd/3: Bad file descriptor\n"},
        {{"-e", "pkcs8", "-f", "key", "-o", "-"}, to_stdout},
        {{"-e", "pkcs8", "-f", "key", "-o", "/dev/stdout"}, to_stdout},
        {{"-e", "pkcs8", "-f", "key", "-o", "/dev/fd/1"}, to_stdout},
        {{"-e", "pkcs8", "-f", "key", "-o", "/dev/stderr"}, to_terminal},
        {{"-e", "pkcs8", "-f", "key", "-o", "/dev/fd/2"}, to_terminal},
    };
    FakeUser user;
    install_known_key(user, PROTECTED);
    write_file(user.path("read-only"), "untouched\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunResult run =
            run_morvik(user, c.args, KNOWN_PASSPHRASE + "\n", "", descriptor_3(user.path("read-only"), O_RDONLY));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(read_file(user.path("read-only")), "untouched\n");
    EXPECT_EQ(directory_entries(user.work()), std::vector<std::string>{"key"});
}

// A terminal handed as another descriptor is a terminal all the same.
TEST(ExportStreamAtTerminal, PrivateKeyIsNotWrittenToATerminalDescriptor)
{
    FakeUser user;
    install_known_key(user, PROTECTED);
    auto child = spawn_morvik_on_pty(
        user, {"-e", "pkcs8", "-f", "key", "-P", KNOWN_PASSPHRASE, "-N", "", "-o", "/dev/fd/3"}, [] { ::dup2(0, 3); });
    const RunResult run = child->wait();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("A private key is never written to standard error or to a terminal"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("PRIVATE KEY"), std::string::npos);
}

// The script run as root in a private mount namespace with a /dev of its
// own (a tmpfs): /dev/stdout is a link to /proc/self/fd/1 there, as on a
// real system, and /dev/victim a regular file. The tool runs as "$@"; what
// became of both is told on standard error afterwards.
constexpr char PRIVATE_DEV[] =
    "mount -t tmpfs -o mode=755 morvik-test /dev || exit 97\n"
    "ln -s /proc/self/fd/1 /dev/stdout && printf 'keep\\n' > /dev/victim || exit 98\n"
    "\"$@\"\n"
    "status=$?\n"
    "[ -L /dev/stdout ] && echo 'stdout: still a link' >&2\n"
    "[ \"$(cat /dev/victim)\" = keep ] && echo 'victim: kept' >&2\n"
    "exit $status\n";

bool private_dev_possible()
{
    if (::geteuid() != 0 || !file_exists("/usr/bin/unshare"))
        return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::execl("/usr/bin/unshare", "unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                "mount -t tmpfs morvik-probe /dev", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PrivateDev, StdoutLinkIsAStreamAndNothingInDevIsReplaced)
{
    if (!private_dev_possible())
        GTEST_SKIP() << "no private mount namespace here (needs root and unshare -m)";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"-e", "pub", "-f", "key", "-o", "/dev/stdout"}, 0, PUB_LINE, ""},
        {{"-e", "pub", "-f", "key", "-o", "/dev/victim"}, 1, "",
         "/dev/victim: files under /dev are never replaced\n"},
        {{"-e", "pem", "-f", "key", "-o", "/dev/new"}, 1, "",
         "/dev/new: files under /dev are never replaced\n"},
        {{"-e", "pkcs8", "-f", "key", "-P", KNOWN_PASSPHRASE, "-N", "", "-o", "/dev/stdout"}, 1, "",
         "A private key is never written to standard output: name its file with -o.\n"},
        {{"-b", "512", "-f", "/dev/victim", "-P", "", "-C", "c"}, 1,
         "Saving the key failed: /dev/victim: files under /dev are never replaced.\n", ""},
    };
    FakeUser user;
    give_seed_file(user);
    install_known_key(user, PROTECTED);
    const std::vector<std::string> wrapper = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh",
                                              "-c",
                                              PRIVATE_DEV,
                                              "sh"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunResult run = run_morvik_under(user, wrapper, c.args, "y\ny\n");
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        // A new key says more before its refusal; what matters is its end.
        const std::string out_end = run.out.substr(run.out.size() - std::min(run.out.size(), c.out.size()));
        EXPECT_EQ(out_end, c.out);
        EXPECT_EQ(run.err, c.err + "stdout: still a link\nvictim: kept\n");
    }
    EXPECT_EQ(directory_entries(user.work()), std::vector<std::string>{"key"});
}

}  // namespace
