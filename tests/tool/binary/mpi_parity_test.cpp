// morvik-mpi against morvik -a: the same inputs (every key format, files of
// moduli whose shared primes, duplicates and bad lines fall inside one
// rank's share, across two and across three) give the same standard
// output, standard error and status byte for byte, whatever the number of
// ranks, in every report mode. Skipped where morvik-mpi is not built.
#include <gtest/gtest.h>

#include <gmp.h>

#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "tool/binary/mpi_run.h"
#include "tool/harness.h"

namespace {

// Moduli of fresh primes from a seeded state, so each run sees the same file.
class Primes {
public:
    Primes()
    {
        gmp_randinit_mt(state_);
        gmp_randseed_ui(state_, 26);
    }
    ~Primes() { gmp_randclear(state_); }
    Primes(const Primes&) = delete;
    Primes& operator=(const Primes&) = delete;

    std::string prime()
    {
        mpz_t p;
        mpz_init(p);
        mpz_urandomb(p, state_, 256);
        mpz_setbit(p, 255);
        mpz_nextprime(p, p);
        std::string text = hex(p);
        mpz_clear(p);
        return text;
    }

    static std::string product(const std::string& a, const std::string& b)
    {
        mpz_t x, y;
        mpz_init_set_str(x, a.c_str(), 16);
        mpz_init_set_str(y, b.c_str(), 16);
        mpz_mul(x, x, y);
        std::string text = hex(x);
        mpz_clears(x, y, nullptr);
        return text;
    }

private:
    static std::string hex(const mpz_t x)
    {
        std::vector<char> text(mpz_sizeinbase(x, 16) + 2);
        return mpz_get_str(text.data(), 16, x);
    }

    gmp_randstate_t state_;
};

// Three hundred lines whose byte ranges five ranks split several ways: a
// pair sharing a prime within the first fifth, a pair across the file, a
// triangle of three moduli sharing primes two by two, a modulus twice far
// apart, one that a key file holds too, bad and blank lines, a "0x" and a
// CRLF line. The second file shares a prime with the first.
void write_moduli(const FakeUser& user, const std::string& key_modulus)
{
    Primes primes;
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i)
        lines.push_back(Primes::product(primes.prime(), primes.prime()));
    const std::string p = primes.prime(), r = primes.prime(), x = primes.prime(), y = primes.prime(),
                      z = primes.prime();
    lines[1] = Primes::product(p, primes.prime());
    lines[3] = Primes::product(p, primes.prime());
    lines[9] = Primes::product(r, primes.prime());
    lines[289] = Primes::product(r, primes.prime());
    lines[49] = Primes::product(x, y);
    lines[149] = Primes::product(y, z);
    lines[249] = Primes::product(z, x);
    lines[279] = lines[19];
    lines[119] = key_modulus;
    lines[99] = "not a modulus";
    lines[199] = "   ";
    lines[219] = "0x" + lines[219];
    lines[229] += "\r";
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    write_file(user.work() + "/moduli.txt", text);
    write_file(user.work() + "/more.txt", Primes::product(r, primes.prime()) + "\n" + lines[150] + "\nzz\n");
}

// Key files of every format, the modulus of the first one returned.
std::string write_keys(const FakeUser& user)
{
    const std::string w = shell_quote(user.work());
    EXPECT_EQ(run_peer("cd " + w + " && mkdir -p tree/sub subdir && "
                       "openssl genrsa -out k1.pem 1024 2>/dev/null && "
                       "openssl rsa -in k1.pem -pubout -outform DER -out k1.der 2>/dev/null && "
                       "openssl genrsa -3 -out e3.pem 1024 2>/dev/null && "
                       "openssl req -new -x509 -key k1.pem -subj /CN=one -days 1 -out cert.pem 2>/dev/null && "
                       "openssl req -new -x509 -key e3.pem -subj /CN=two -days 1 -out cert2.pem 2>/dev/null && "
                       "cat cert.pem cert2.pem > chain.pem && cp e3.pem tree/ && cp k1.der tree/sub/ && "
                       "echo notes > tree/notes.txt && ln -s ../k1.pem tree/k1-link.pem")
                  .status,
              0);
    const PeerResult modulus = run_peer("openssl rsa -in " + w + "/k1.pem -noout -modulus");
    EXPECT_EQ(modulus.out.rfind("Modulus=", 0), 0u);
    std::string hex = modulus.out.substr(8);
    while (!hex.empty() && hex.back() == '\n')
        hex.pop_back();
    return hex;
}

// A user's text list of the moduli of lines 5, 161 and 299 of moduli.txt,
// which the ranks' shares split apart, and a file of the moduli
// of the RFC example keys, which the shipped lists hold.
void write_lists(const FakeUser& user)
{
    const std::string examples = std::string(MORVIK_TEST_DATA_DIR) + "/rfc-example-keys";
    EXPECT_EQ(run_peer("cd " + shell_quote(user.work()) + " && /usr/bin/python3 -c '"
                       "import hashlib\n"
                       "lines = open(\"moduli.txt\").read().split(\"\\n\")\n"
                       "for i in (4, 160, 298):\n"
                       "    n = int(lines[i], 16)\n"
                       "    print(hashlib.sha256(n.to_bytes((n.bit_length() + 7) // 8, \"big\")).hexdigest())\n"
                       "' > lost.txt && for k in " + shell_quote(examples) +
                       "/*.pem; do openssl rsa -in \"$k\" -noout -modulus | cut -d= -f2; done > examples.txt")
                  .status,
              0);
}

TEST(MpiParity, PrintsWhatOneProcessPrints)
{
    if (*MPI_BINARY == '\0')
        GTEST_SKIP() << "morvik-mpi is not built";
    FakeUser user;
    allow_mpi(&user);
    write_moduli(user, write_keys(user));
    write_lists(user);
    // A bundle under a passphrase: not checked without --passin, read with it.
    shell_in(user.work(), "openssl req -x509 -newkey rsa:2048 -nodes -keyout b.key -out b.crt -subj /CN=b -days 1"
                          " 2>/dev/null && openssl pkcs12 -export -in b.crt -inkey b.key -passout pass:bundle"
                          " -out bundle.p12 && rm b.key b.crt");
    const std::vector<std::string> keys = {"k1.pem", "k1.der", "cert.pem", "chain.pem", "tree", "missing", "bundle.p12"};
    const std::vector<std::string> moduli = {"--moduli", "moduli.txt", "--moduli", "more.txt"};
    struct Case {
        std::vector<std::string> options;
        bool with_keys;
        std::vector<std::string> more_moduli;
        std::string input;
    };
    const Case cases[] = {
        {{}, true, {}, ""},
        {{"-w"}, true, {}, ""},
        {{"--all", "--show-factors"}, true, {}, ""},
        {{"--json", "--all", "--show-factors"}, true, {}, ""},
        {{"--quiet", "--deep"}, false, {"--moduli", "/dev/zero", "--moduli", "subdir"}, ""},
        {{"-w"}, false, {"--moduli", "-"}, "0x" + std::string(64, 'f') + "\nnope\n"},
        {{"--blocklist", "lost.txt"}, true, {"--moduli", "examples.txt"}, ""},
        {{"--json", "--blocklist", "lost.txt"}, true, {"--moduli", "examples.txt"}, ""},
        {{"--passin", "pass:bundle"}, true, {}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-a"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (c.with_keys)
            args.insert(args.end(), keys.begin(), keys.end());
        args.insert(args.end(), moduli.begin(), moduli.end());
        args.insert(args.end(), c.more_moduli.begin(), c.more_moduli.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const RunResult one = run_morvik(user, args, c.input);
        ASSERT_NE(one.out, "");
        // The lists' keys are found, on every share of the moduli.
        if (c.options == std::vector<std::string>{"--blocklist", "lost.txt"}) {
            for (const char* found : {"moduli.txt:5: blocklist/lost ", "moduli.txt:161: blocklist/lost ",
                                      "moduli.txt:299: blocklist/lost ", "examples.txt:7: blocklist/rfc-examples "})
                EXPECT_NE(one.out.find(found), std::string::npos) << found;
        }
        for (const int ranks : {1, 2, 3, 5, 8}) {
            SCOPED_TRACE(std::to_string(ranks) + " ranks");
            const RunResult spread = run_mpi(user, ranks, args, c.input);
            EXPECT_EQ(spread.status, one.status);
            EXPECT_EQ(spread.out, one.out);
            EXPECT_EQ(spread.err, one.err);
            EXPECT_EQ(spread.warnings, one.warnings);
        }
    }
}

// Nothing to check (an empty file of moduli, an empty directory, a file
// that is no key) is said, and an error, as one process says it.
TEST(MpiParity, SaysWhenThereIsNothingToCheck)
{
    if (*MPI_BINARY == '\0')
        GTEST_SKIP() << "morvik-mpi is not built";
    FakeUser user;
    allow_mpi(&user);
    ASSERT_EQ(run_peer("cd " + shell_quote(user.work()) + " && mkdir empty && : > empty.txt && echo notes > notes.txt")
                  .status,
              0);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-a", "--json", "--moduli", "empty.txt"}, {"-a", "empty", "notes.txt", "--moduli", "empty.txt"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const RunResult one = run_morvik(user, args, "");
        EXPECT_EQ(one.status, 1);
        EXPECT_NE(one.err.find("No keys to check"), std::string::npos) << one.err;
        for (const int ranks : {1, 3}) {
            SCOPED_TRACE(std::to_string(ranks) + " ranks");
            const RunResult spread = run_mpi(user, ranks, args, "");
            EXPECT_EQ(spread.status, one.status);
            EXPECT_EQ(spread.out, one.out);
            EXPECT_EQ(spread.err, one.err);
        }
    }
}

// What only the spread run says: it runs nothing but the audit, reads no
// name from a terminal, and a rank whose share does not fit its memory ends
// the run, named.
TEST(MpiParity, RefusesWhatItCannotRun)
{
    if (*MPI_BINARY == '\0')
        GTEST_SKIP() << "morvik-mpi is not built";
    FakeUser user;
    allow_mpi(&user);
    write_moduli(user, "abc");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_start;
    };
    const Case cases[] = {
        {{"-l", "moduli.txt"}, 1, "morvik-mpi runs the audit alone: give -a.\n"},
        {{"-a"}, 1, "morvik-mpi reads no key file name from a terminal: name the inputs.\n"},
        {{"-a", "--max-memory", "lots", "--moduli", "moduli.txt"}, 1,
         "Bad memory size 'lots': use a number of bytes, or one followed by K, M, G or T.\n"},
        {{"-a", "--max-memory", "1K", "--moduli", "moduli.txt"}, 1,
         "morvik-mpi: rank 0: moduli.txt: its share of the moduli takes more memory than --max-memory gives a rank\n"},
        {{"-a", "--max-memory", "1K", "--moduli", "more.txt"}, 3, "more.txt:3: not hexadecimal\nmorvik-mpi: rank "},
        {{"-a", "--bogus"}, 1, ""},
        // Said once, by rank 0, before any key is read.
        {{"-a", "--blocklist", "missing.dat", "--moduli", "moduli.txt"}, 1,
         "missing.dat: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult run = run_mpi(user, 2, c.args, "");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out.find("vulnerable"), std::string::npos) << run.out;
        EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << run.err;
        if (!c.err_start.empty()) {
            EXPECT_EQ(run.err.find(c.err_start, 1), std::string::npos) << run.err;
        }
    }
    const RunResult help = run_mpi(user, 2, {"--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: mpirun -np K morvik-mpi -a", 0), 0u) << help.out;
}

}  // namespace
