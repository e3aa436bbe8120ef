// --max-memory bounds the whole run, reading included: the peak resident
// size of the process, measured from the outside, stays under the limit
// plus an allowance for the program's own code, libraries and stacks, or
// the run says where it stopped or that it cannot start.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../../../bench/moduli_generator.h"
#include "common/peer_tools.h"
#include "tool/harness.h"

namespace {

// The resident size of the program itself, with GMP, libcrypto, the lists
// of known primes and its threads' stacks: about 11 MiB for a run over one
// small key or a few moduli. The rest of the allowance is malloc's own
// rounding and free lists.
constexpr long ALLOWANCE_KIB = 16 * 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool RESIDENT_SIZE_MEANS_LITTLE = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool RESIDENT_SIZE_MEANS_LITTLE = true;
#else
constexpr bool RESIDENT_SIZE_MEANS_LITTLE = false;
#endif
#else
constexpr bool RESIDENT_SIZE_MEANS_LITTLE = false;
#endif

struct Measured {
    int status = -1;
    std::string err;
    long peak_kib = 0;  // the largest resident size of the morvik process
};

bool write_all(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// run_morvik in a process of its own, which then has no other child: its
// RUSAGE_CHILDREN peak is morvik's alone (or the test's own size before the
// exec, which is far smaller: large inputs stay in files, given to
// standard input through stdin_file). Standard output is dropped.
Measured run_measured(const FakeUser& user, const std::vector<std::string>& args, const std::string& stdin_file = "")
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const auto redirect = [&stdin_file] {
            const int fd = ::open(stdin_file.c_str(), O_RDONLY);
            if (fd >= 0)
                ::dup2(fd, STDIN_FILENO);
        };
        const RunResult run = stdin_file.empty() ? run_morvik(user, args) : run_morvik(user, args, "", "", redirect);
        rusage usage{};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        const std::string head = std::to_string(run.status) + " " + std::to_string(usage.ru_maxrss) + "\n";
        write_all(pipe_fds[1], head + run.err);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    ::close(pipe_fds[0]);
    ::waitpid(pid, nullptr, 0);
    Measured measured;
    const size_t line_end = text.find('\n');
    if (line_end == std::string::npos || std::sscanf(text.c_str(), "%d %ld", &measured.status, &measured.peak_kib) != 2)
        return measured;
    measured.err = text.substr(line_end + 1);
    return measured;
}

void expect_within(const Measured& run, long limit_mib)
{
    testing::Test::RecordProperty("peak_kib_at_" + std::to_string(limit_mib) + "M", std::to_string(run.peak_kib));
    if (RESIDENT_SIZE_MEANS_LITTLE)
        return;
    EXPECT_LT(run.peak_kib, limit_mib * 1024 + ALLOWANCE_KIB) << "peak " << run.peak_kib / 1024 << " MiB";
}

// A PEM file of `count` distinct 2048-bit public keys (random odd moduli:
// a key need not be a product of two primes to be read).
void write_public_keys(const std::string& path, int count, int seed)
{
    const std::string script =
        "import random, sys\n"
        "from cryptography.hazmat.primitives.asymmetric.rsa import RSAPublicNumbers\n"
        "from cryptography.hazmat.primitives import serialization as s\n"
        "r = random.Random(int(sys.argv[3]))\n"
        "with open(sys.argv[1], 'wb') as f:\n"
        "    for _ in range(int(sys.argv[2])):\n"
        "        n = r.getrandbits(2048) | (1 << 2047) | 1\n"
        "        f.write(RSAPublicNumbers(65537, n).public_key().public_bytes(\n"
        "            s.Encoding.PEM, s.PublicFormat.SubjectPublicKeyInfo))\n";
    ASSERT_EQ(run_python(script, shell_quote(path) + " " + std::to_string(count) + " " + std::to_string(seed)).status,
              0);
}

// A file of `count` distinct 1024-bit moduli without small factors (each
// a product of primes of about 43 bits, so that the per-key checks are
// quick), one a line in hexadecimal.
void write_moduli(const std::string& path, size_t count)
{
    const bench::Moduli made = bench::make_moduli(count, 1024, 0, 1);
    std::string text;
    std::vector<char> digits(1024 / 4 + 2);
    for (const AuditNumber& n : made.moduli)
        text += std::string(mpz_get_str(digits.data(), 16, n.v)) + "\n";
    write_file(path, text);
}

constexpr const char* REFUSED = "--max-memory 32M holds only part of the keys: give more than ";

// Key files and streams under a limit far below what they take: a file
// larger than its share is not read at all, a stream is cut at its share,
// and keys that would overfill the memory are left where they begin; each
// says so, naming the input, and the run is refused with a floor above the
// limit. Reading stops at the first input that does not fit.
TEST(MaxMemory, KeyInputsLargerThanTheLimitStopWithinIt)
{
    FakeUser user;
    write_public_keys(user.work() + "/large.pem", 200000, 1);  // 90 MB
    write_public_keys(user.work() + "/middle.pem", 30000, 2);  // 13.5 MB: read, but its keys do not all fit
    const std::string not_read = ": not read: it does not fit beside the keys read in the memory the run may use "
                                 "(--max-memory)\n";
    const std::string stopped = ": reading stopped after this line: the keys read take all the memory the run may "
                                "use (--max-memory)\n";
    struct Case {
        std::vector<std::string> args;
        std::string stdin_file;
        std::string said;  // standard error up to the refusal's figure
    };
    const Case cases[] = {
        {{"large.pem"}, "", "large.pem" + not_read},
        {{"-"}, user.work() + "/large.pem", "-" + not_read},
        {{"middle.pem", "large.pem"}, "", "middle.pem:LINE" + stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"-a", "--quiet", "--max-memory", "32M"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Measured run = run_measured(user, args, c.stdin_file);
        EXPECT_EQ(run.status, 3);
        std::string err = run.err;
        // Cut inside the file: after the last key taken, at the line it begins on.
        const size_t line_at = c.said.find("LINE");
        if (line_at != std::string::npos) {
            const size_t end = err.find(':', line_at);
            ASSERT_NE(end, std::string::npos) << err;
            const unsigned long line = std::stoul(err.substr(line_at, end - line_at));
            EXPECT_EQ(line % 9, 1u) << "a key of middle.pem begins on every ninth line";
            EXPECT_LT(line, 30000u * 9);
            err.replace(line_at, end - line_at, "LINE");
        }
        const std::string expected = c.said + REFUSED;
        ASSERT_EQ(err.substr(0, expected.size()), expected);
        const unsigned long floor = std::stoul(err.substr(expected.size()));
        EXPECT_GT(floor, 32u);
        EXPECT_EQ(err.substr(err.find('M', expected.size())), "M.\n");
        expect_within(run, 32);
    }
}

// A file of moduli run at the least memory the run asks for (which cuts
// it into groups) runs whole within it: the keys, the product trees, the
// per-key checks and the report together.
TEST(MaxMemory, ModuliRunWithinTheLeastTheyAskFor)
{
    FakeUser user;
    write_moduli(user.work() + "/moduli.txt", 40000);  // 10 MB of text, 5 MB of moduli
    const Measured asked = run_measured(user, {"-a", "--max-memory", "40M", "--moduli", "moduli.txt"});
    const std::string given = "--max-memory 40M is less than this run needs: give at least ";
    ASSERT_EQ(asked.err.rfind(given, 0), 0u) << asked.err;
    const long least = std::stol(asked.err.substr(given.size()));
    const Measured run = run_measured(user, {"-a", "--max-memory", std::to_string(least) + "M", "--moduli", "moduli.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("40000 keys checked, 0 vulnerable", 0), 0u) << run.err;
    expect_within(run, least);
}

}  // namespace
