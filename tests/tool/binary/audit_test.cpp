// -a as a user and a script run it: every input format, the moduli file
// with its bad lines, the status bits, JSON read by Python; and the audit
// that -i and the new key command run on a key before storing it.
#include <gtest/gtest.h>

#include <gmp.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/decimal.h"
#include "common/peer_tools.h"
#include "tool/terminal/ask.h"
#include "tool/harness.h"
#include "tool/keys.h"
#include "tool/store/comment.h"
#include "tool/store/pair.h"
#include "tool/store/save.h"
#include "tool/store/seed.h"

namespace {

// p and q (hexadecimal seeds on top, seeded pseudo-random bits below) and
// e = 65537; d from them. A seed shifted to size alone would give the
// sparse modulus that the audit reports for itself.
struct Numbers {
    mpz_t n, e, d, p, q;
    Numbers(unsigned prime_bits, const char* p_hex, const char* q_hex)
    {
        mpz_inits(n, e, d, p, q, nullptr);
        seeded_prime(p, prime_bits, p_hex);
        seeded_prime(q, prime_bits, q_hex);
        finish();
    }
    static void seeded_prime(mpz_t x, unsigned bits, const char* hex)
    {
        mpz_t low;
        gmp_randstate_t state;
        mpz_init(low);
        mpz_set_str(x, hex, 16);
        const unsigned low_bits = bits - static_cast<unsigned>(mpz_sizeinbase(x, 2));
        gmp_randinit_mt(state);
        gmp_randseed(state, x);
        mpz_urandomb(low, state, low_bits);
        mpz_mul_2exp(x, x, low_bits);
        mpz_add(x, x, low);
        mpz_nextprime(x, x);
        gmp_randclear(state);
        mpz_clear(low);
    }
    void finish()
    {
        mpz_set_ui(e, 65537);
        derive_n_and_d(n, d, e, p, q);
    }
    ~Numbers() { mpz_clears(n, e, d, p, q, nullptr); }
    std::string public_line(const std::string& comment) const
    {
        return std::to_string(mpz_sizeinbase(n, 2)) + " " + decimal(e) + " " + decimal(n) + " " + comment + "\n";
    }
};

// A public key line for each of two keys that share p, and one clean key.
std::string shared_and_clean_lines()
{
    const Numbers first(1024, "C1", "D3");
    const Numbers second(1024, "C1", "E7");
    const Numbers clean(1024, "B5", "F9");
    return first.public_line("first") + second.public_line("second") + clean.public_line("clean");
}

TEST(Audit, ReportsEachFindingWithTheKeysItConcerns)
{
    FakeUser user;
    write_file(user.work() + "/keys.pub", "# three keys\n" + shared_and_clean_lines());
    const RunResult run = run_morvik(user, {"-a", "--all", "keys.pub"});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(run.err, "3 keys checked, 2 vulnerable.\n");
    EXPECT_EQ(run.out, "keys.pub:2: sharedprimes vulnerable: shares a 1024-bit factor with 1 other key (keys.pub:3)\n"
                       "keys.pub:3: sharedprimes vulnerable: shares a 1024-bit factor with 1 other key (keys.pub:2)\n"
                       "keys.pub:4: ok\n");
    // The factor is shown only when asked for.
    const RunResult factors = run_morvik(user, {"-a", "--show-factors", "keys.pub"});
    EXPECT_NE(factors.out.find("(keys.pub:3); factors c1"), std::string::npos) << factors.out;
}

// Every format -l reads is audited too; a private key's own values are
// checked, and a key file needs no passphrase.
TEST(Audit, ReadsEveryFormatAndChecksPrivateValues)
{
    FakeUser user;
    const std::string w = shell_quote(user.work());
    ASSERT_EQ(run_peer("cd " + w + " && openssl genrsa -out private.pem 2048 2>/dev/null && "
                       "openssl pkey -in private.pem -pubout -out public.pem && "
                       "openssl req -new -x509 -key private.pem -subj /CN=audit -days 1 -out cert.pem").status,
              0);
    install_known_key(user, "cipher1-idea.key");
    Numbers wrong_d(1024, "C5", "E3");
    mpz_add_ui(wrong_d.d, wrong_d.d, 2);
    write_pkcs1(user.work(), "wrong-d.pem", wrong_d.n, wrong_d.e, wrong_d.d, wrong_d.p, wrong_d.q);
    const RunResult run =
        run_morvik(user, {"-a", "--json", "key", "private.pem", "public.pem", "cert.pem", "wrong-d.pem"});
    EXPECT_EQ(run.status, 4);  // wrong-d.pem; the same key in three files is one key
    const PeerResult parsed = run_python(
        "import sys, json\n"
        "for line in sys.stdin:\n"
        "    o = json.loads(line)\n"
        "    if 'summary' in o: continue\n"
        "    print(o['file'], o['format'], o['bits'], sorted(f['check'] + '/' + f['subtest'] for f in o['findings']),\n"
        "          [p['file'] for p in o['places']])\n",
        "<<'EOF'\n" + run.out + "EOF");
    EXPECT_EQ(parsed.out,
              "key keyfile 1024 ['exponent/uncommon', 'keysize/small'] ['key']\n"
              "private.pem pem-private 2048 [] ['private.pem', 'public.pem', 'cert.pem']\n"
              "wrong-d.pem pem-rsa-private 2048 ['invalid/d-mismatch'] ['wrong-d.pem']\n");
}

// Bare moduli: hexadecimal lines, bad lines told with their numbers and
// skipped; the status tells both that some input was not read and that a
// key is vulnerable.
TEST(Audit, ModuliFileWithBadLines)
{
    FakeUser user;
    const Numbers a(512, "C1", "D3");
    const Numbers b(512, "C1", "E7");
    char* a_hex = mpz_get_str(nullptr, 16, a.n);
    char* b_hex = mpz_get_str(nullptr, 16, b.n);
    write_file(user.work() + "/moduli.txt",
               std::string("0x") + a_hex + "\nnot hex\n\n  " + b_hex + "  \r\n" + std::string(20000, 'f') + "\n");
    void (*release)(void*, size_t) = nullptr;
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(a_hex, std::strlen(a_hex) + 1);
    release(b_hex, std::strlen(b_hex) + 1);
    const RunResult run = run_morvik(user, {"-a", "--moduli", "moduli.txt"});
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, "moduli.txt:2: not hexadecimal\nmoduli.txt:5: too long\n"
                       "2 keys checked, 2 vulnerable, 2 warnings not shown (-w shows them), 1 input could not be read.\n");
    EXPECT_NE(run.out.find("moduli.txt:1: sharedprimes vulnerable: shares a 512-bit factor with 1 other key "
                           "(moduli.txt:4)\n"),
              std::string::npos)
        << run.out;
    // Standard input, as "-".
    const RunResult piped = run_morvik(user, {"-a", "--moduli", "-"}, read_file(user.work() + "/moduli.txt"));
    EXPECT_EQ(piped.status, 6);
    EXPECT_NE(piped.out.find("-:4: sharedprimes"), std::string::npos) << piped.out;
}

// Warnings alone leave status 0 (a key and its own .pub are one key in two
// places: a warning, so auditing a key directory is not an alarm); a file
// that cannot be read sets 2.
TEST(Audit, StatusBits)
{
    FakeUser user;
    install_known_key(user, "cipher1-idea.key");
    EXPECT_EQ(run_morvik(user, {"-a", "key"}).status, 0);
    ASSERT_EQ(run_morvik(user, {"-e", "pub", "-f", "key", "-o", "key.pub"}).status, 0);
    const RunResult pair = run_morvik(user, {"-a", "-w", "key", "key.pub"});
    EXPECT_EQ(pair.status, 0);
    EXPECT_NE(pair.out.find("key: duplicate warning: also in 1 other place (key.pub:1)\n"), std::string::npos)
        << pair.out;
    EXPECT_EQ(run_morvik(user, {"-a", "key", "missing"}).status, 2);
    write_file(user.work() + "/keys.pub", shared_and_clean_lines());
    EXPECT_EQ(run_morvik(user, {"-a", "key", "keys.pub", "missing"}).status, 6);
    const RunResult bad = run_morvik(user, {"-a", "--max-memory", "lots", "key"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "Bad memory size 'lots': use a number of bytes, or one followed by K, M, G or T.\n");
    // A limit below what the run needs is refused with the least that does;
    // that limit cuts the moduli into groups, and the findings stay.
    const RunResult small = run_morvik(user, {"-a", "--max-memory", "1M", "keys.pub"});
    EXPECT_EQ(small.status, 1);
    EXPECT_EQ(small.out, "");
    const std::string given = "--max-memory 1M is less than this run needs: give at least ";
    ASSERT_EQ(small.err.rfind(given, 0), 0u) << small.err;
    const std::string least = small.err.substr(given.size(), small.err.find('.') - given.size());
    const RunResult grouped = run_morvik(user, {"-a", "--max-memory", least, "keys.pub"});
    EXPECT_EQ(grouped.status, 4) << grouped.err;
    EXPECT_EQ(grouped.out, run_morvik(user, {"-a", "keys.pub"}).out);
}

// A private key whose smaller prime has far less than half the modulus's
// bits is vulnerable (the elliptic-curve method finds such a prime); its
// public half cannot show it, but is the same key: read before the private
// key or after, the finding is there once. A balanced key draws nothing.
TEST(Audit, UnbalancedPrimesOfAPrivateKey)
{
    FakeUser user;
    Numbers unbalanced(700, "C1", "C1");
    // A random-looking larger prime, so that the modulus shows nothing but
    // the imbalance (a power of two's neighbour would make it sparse).
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, 23);
    mpz_urandomb(unbalanced.q, state, 1348);
    mpz_setbit(unbalanced.q, 1347);
    mpz_setbit(unbalanced.q, 1346);
    gmp_randclear(state);
    mpz_nextprime(unbalanced.q, unbalanced.q);
    unbalanced.finish();
    ASSERT_EQ(mpz_sizeinbase(unbalanced.n, 2), 2048u);
    write_pkcs1(user.work(), "unbalanced.pem", unbalanced.n, unbalanced.e, unbalanced.d, unbalanced.p, unbalanced.q);
    const Numbers balanced(1024, "B5", "F9");
    write_pkcs1(user.work(), "balanced.pem", balanced.n, balanced.e, balanced.d, balanced.p, balanced.q);
    ASSERT_EQ(run_peer("cd " + shell_quote(user.work()) + " && openssl pkey -in unbalanced.pem -pubout -out public.pem")
                  .status,
              0);
    const RunResult run = run_morvik(user, {"-a", "--all", "unbalanced.pem", "balanced.pem", "public.pem"});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(run.out, "unbalanced.pem:1: unbalanced vulnerable: the smaller prime has 700 bits, below 820 (40 % of "
                       "the modulus)\n"
                       "unbalanced.pem:1: duplicate warning: also in 1 other place (public.pem:1)\n"
                       "balanced.pem:1: ok\n");
    const RunResult public_first = run_morvik(user, {"-a", "public.pem", "unbalanced.pem"});
    EXPECT_EQ(public_first.status, 4) << public_first.err;
    EXPECT_EQ(public_first.out, "public.pem:1: unbalanced vulnerable: the smaller prime has 700 bits, below 820 (40 % "
                                "of the modulus)\n");
}

// -i takes no key with a known weakness: primes close enough for Fermat's
// method to find, here, and nothing is written.
TEST(Audit, ImportRefusesAVulnerableKey)
{
    FakeUser user;
    give_seed_file(user);
    Numbers close(512, "C1", "C1");
    mpz_set(close.q, close.p);
    mpz_add_ui(close.q, close.q, 1);
    mpz_nextprime(close.q, close.q);
    close.finish();
    write_pkcs1(user.work(), "close.pem", close.n, close.e, close.d, close.p, close.q);
    const RunResult run = run_morvik(user, {"-i", "close.pem", "-f", "new", "-N", "", "-C", "c"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "close.pem: fermat vulnerable: the primes are close: n = a^2 - b^2 found in 1 step\n");
    EXPECT_FALSE(file_exists(user.work() + "/new"));
}

// The new key command audits each key it makes before storing it; one that
// fails is the program's own fault, shown here with a key no search makes.
TEST(Audit, NewKeyThatFailsItsAuditIsNotStored)
{
    Numbers made(512, "D1", "D1");
    mpz_set(made.q, made.p);
    mpz_add_ui(made.q, made.q, 2);
    mpz_nextprime(made.q, made.q);
    made.finish();
    RSAPrivateKey key{};
    key.bits = 1024;
    mpz_init_set(key.n, made.n);
    mpz_init_set(key.e, made.e);
    mpz_init_set(key.d, made.d);
    mpz_init_set(key.p, made.p);
    mpz_init_set(key.q, made.q);
    mpz_init(key.u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(store_key_passes_audit(console_data_command(), key, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Internal error: the new key failed its audit and is not saved: fermat vulnerable: the primes are "
              "close: n = a^2 - b^2 found in 1 step\n");
    // A key the search made passes.
    FakeUser user;
    give_seed_file(user);
    const RunResult run = run_morvik(user, {"-b", "1024", "-f", "k", "-P", "", "-C", "c"});
    EXPECT_EQ(run.status, 0);
    rsa_clear_private_key(&key);
}

// What is shown: vulnerabilities by default, warnings with -w, an ok line
// per clean key with --all (warnings too); a summary on standard error at
// the end unless --quiet.
TEST(Audit, OutputModes)
{
    FakeUser user;
    const Numbers first(1024, "C1", "D3");
    const Numbers second(1024, "C1", "E7");
    const Numbers clean(1024, "B5", "F9");
    const Numbers small(512, "A3", "F1");
    write_file(user.work() + "/keys.pub", first.public_line("first") + second.public_line("second") +
                                             clean.public_line("clean") + small.public_line("small"));
    const std::string shared1 = "keys.pub:1: sharedprimes vulnerable: shares a 1024-bit factor with 1 other key (keys.pub:2)\n";
    const std::string shared2 = "keys.pub:2: sharedprimes vulnerable: shares a 1024-bit factor with 1 other key (keys.pub:1)\n";
    const std::string warning = "keys.pub:4: keysize/small warning: 1024-bit modulus is below 2048 bits\n";
    struct Case {
        std::vector<std::string> options;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{}, shared1 + shared2, "4 keys checked, 2 vulnerable, 1 warning not shown (-w shows them).\n"},
        {{"-w"}, shared1 + shared2 + warning, "4 keys checked, 2 vulnerable.\n"},
        {{"--warnings"}, shared1 + shared2 + warning, "4 keys checked, 2 vulnerable.\n"},
        {{"--all"}, shared1 + shared2 + "keys.pub:3: ok\n" + warning, "4 keys checked, 2 vulnerable.\n"},
        {{"--quiet"}, shared1 + shared2, ""},
        {{"-w", "--quiet"}, shared1 + shared2 + warning, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-a"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("keys.pub");
        const RunResult run = run_morvik(user, args);
        SCOPED_TRACE(testing::PrintToString(c.options));
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// JSON: every key with its SHA-256 fingerprint (the same digest openssl
// gives its public key), every finding whatever -w says, and an object with
// an error member for each input that gave no key.
TEST(Audit, JsonCarriesFingerprintsAndErrors)
{
    FakeUser user;
    const std::string w = shell_quote(user.work());
    ASSERT_EQ(run_peer("cd " + w + " && openssl genrsa -out private.pem 2048 2>/dev/null").status, 0);
    const PeerResult digest =
        run_peer("cd " + w + " && openssl pkey -in private.pem -pubout -outform DER | openssl dgst -sha256 -r");
    ASSERT_EQ(digest.status, 0);
    write_file(user.work() + "/moduli.txt", "zz\n");
    const RunResult run = run_morvik(user, {"-a", "--json", "--quiet", "private.pem", "missing", "--moduli", "moduli.txt"});
    EXPECT_EQ(run.status, 2) << run.err;
    const PeerResult parsed = run_python(
        "import sys, json\n"
        "for line in sys.stdin:\n"
        "    o = json.loads(line)\n"
        "    print(o['file'], o.get('line'), o.get('error'), o.get('sha256'), [f['check'] for f in o.get('findings', [])])\n",
        "<<'EOF'\n" + run.out + "EOF");
    EXPECT_EQ(parsed.out, "missing None No such file or directory None []\n"
                          "moduli.txt 1 not hexadecimal None []\n"
                          "private.pem 1 None " + digest.out.substr(0, 64) + " []\n");
}

// The lists of primes earlier scans found shared, and the lists of
// known-compromised keys, are found beside the program, installed
// (../share/morvik/known-primes, ../share/morvik/compromised) or built
// (data/...); a key holding one of those primes is vulnerable, and a
// program without the lists says, for each, that it could not check
// against them.
TEST(Audit, KnownPrimesBesideTheProgram)
{
    FakeUser user;
    const Numbers listed(512, "E5", "C9");
    write_file(user.work() + "/keys.pub", listed.public_line("listed"));
    char* p_hex = mpz_get_str(nullptr, 16, listed.p);
    const std::string list = std::string(p_hex) + "\n";
    void (*release)(void*, size_t) = nullptr;
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(p_hex, std::strlen(p_hex) + 1);
    struct Layout {
        const char* program;  // under the scratch directory
        const char* lists;    // where the lists go; null: none
        const char* compromised;
    };
    const Layout layouts[] = {
        {"usr/bin/morvik", "usr/share/morvik/known-primes", "usr/share/morvik/compromised"},
        {"build/morvik", "build/data/known-primes", "build/data/compromised"},
        {"bare/morvik", nullptr, nullptr},
    };
    const std::string built = morvik_binary().substr(0, morvik_binary().rfind('/')) + "/data/compromised";
    TempDir scratch;
    for (const Layout& layout : layouts) {
        const std::string program = scratch.path() + "/" + layout.program;
        ASSERT_EQ(run_peer("mkdir -p " + shell_quote(program.substr(0, program.rfind('/'))) + " && cp " +
                           shell_quote(morvik_binary()) + " " + shell_quote(program)).status, 0);
        if (layout.lists != nullptr) {
            ASSERT_EQ(run_peer("mkdir -p " + shell_quote(scratch.path() + "/" + layout.lists)).status, 0);
            write_file(scratch.path() + "/" + layout.lists + "/known-primes-1024.hex", list);
            ASSERT_EQ(run_peer("cp -r " + shell_quote(built) + " " +
                               shell_quote(scratch.path() + "/" + layout.compromised)).status, 0);
        }
        const RunResult run = run_morvik_under(user, {"/bin/sh", "-c", "shift; exec \"$0\" \"$@\"", program},
                                               {"-a", "--quiet", "keys.pub"});
        SCOPED_TRACE(layout.program);
        if (layout.lists != nullptr) {
            EXPECT_EQ(run.status, 4) << run.err;
            EXPECT_EQ(run.out.rfind("keys.pub:1: knownprimes vulnerable: ", 0), 0u) << run.out;
            EXPECT_EQ(run.warnings, "");
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.warnings, "warning: the lists of known-compromised keys were not found; keys are not "
                                    "checked against them\n"
                                    "warning: the lists of known shared primes were not found; keys are not "
                                    "checked against them\n");
        }
    }
}

// A directory is walked: its files and those of its subdirectories, in
// name order; files that hold no key are left alone there, but reported
// when named; a link to a directory is not followed.
TEST(Audit, DirectoriesAreWalked)
{
    FakeUser user;
    const Numbers first(1024, "C1", "D3");
    const Numbers second(1024, "C1", "E7");
    const std::string fleet = user.work() + "/fleet";
    ASSERT_EQ(run_peer("mkdir -p " + shell_quote(fleet + "/b/deeper") + " " + shell_quote(fleet + "/a")).status, 0);
    write_file(fleet + "/a/first.pub", first.public_line("first"));
    write_file(fleet + "/b/deeper/second.pub", second.public_line("second"));
    write_file(fleet + "/b/notes.txt", "not a key\n");
    ASSERT_EQ(run_peer("ln -s ../a " + shell_quote(fleet + "/b/loop")).status, 0);
    const RunResult run = run_morvik(user, {"-a", "fleet"});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(run.out, "fleet/a/first.pub:1: sharedprimes vulnerable: shares a 1024-bit factor with 1 other key "
                       "(fleet/b/deeper/second.pub:1)\n"
                       "fleet/b/deeper/second.pub:1: sharedprimes vulnerable: shares a 1024-bit factor with 1 other "
                       "key (fleet/a/first.pub:1)\n");
    EXPECT_EQ(run.err, "2 keys checked, 2 vulnerable.\n");
    const RunResult named = run_morvik(user, {"-a", "fleet/b/notes.txt"});
    // Named, it is said to be none; with nothing else to check, the run is an error.
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "fleet/b/notes.txt: not a key file\nNo keys to check: the inputs hold none.\n"
                         "0 keys checked, 0 vulnerable, 1 file that is not a key.\n");
}

// Inputs that never end or never start: devices are refused at once, a
// named pipe with no writer gives nothing (no keys to check: an error), a
// pipe longer than the memory limit is cut there; each run ends at once.
TEST(Audit, EndlessAndSilentSourcesEndAtOnce)
{
    FakeUser user;
    ASSERT_EQ(run_peer("mkfifo " + shell_quote(user.work() + "/silent")).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--moduli", "/dev/zero"}, "", 2, "/dev/zero: a device, not a file or a pipe\n"},
        {{"--moduli", "/dev/urandom"}, "", 2, "/dev/urandom: a device, not a file or a pipe\n"},
        {{"--moduli", "silent"}, "", 1, "No keys to check: the inputs hold none.\n"},
        {{"--max-memory", "1M", "--moduli", "-"}, std::string(3u << 20, '0'), 2, "-: File too large\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-a", "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult run = run_morvik(user, args, c.input);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}

// The report goes out piece by piece as the per-key checks finish; a
// finding still names keys of other pieces, and the summary counts them all.
TEST(Audit, FindingsAcrossPiecesOfTheReport)
{
    FakeUser user;
    const Numbers first(1024, "C1", "D3");
    const Numbers second(1024, "C1", "E7");
    const Numbers clean(1024, "B5", "F9");
    const auto hex = [](const mpz_t n) {
        std::vector<char> text(mpz_sizeinbase(n, 16) + 2);
        return std::string(mpz_get_str(text.data(), 16, n)) + "\n";
    };
    std::string lines = hex(first.n);
    for (int i = 0; i < 9998; ++i)
        lines += hex(clean.n);
    lines += hex(second.n);
    write_file(user.work() + "/moduli.txt", lines);
    const RunResult run = run_morvik(user, {"-a", "--moduli", "moduli.txt"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out, "moduli.txt:1: sharedprimes vulnerable: shares a 1024-bit factor with 1 other key (moduli.txt:10000)\n"
                       "moduli.txt:10000: sharedprimes vulnerable: shares a 1024-bit factor with 1 other key (moduli.txt:1)\n");
    EXPECT_EQ(run.err, "10000 keys checked, 2 vulnerable, 9998 warnings not shown (-w shows them).\n");
}

// Lines of one digit take far more memory as keys than as text: reading
// stops where the keys read fill --max-memory, saying at which line, and the
// run is refused with what the keys read need, as a floor (the rest was
// not read); given enough, it runs.
TEST(Audit, AFloodOfTinyModuliIsHeldWithinMaxMemory)
{
    FakeUser user;
    std::string flood;
    for (int i = 0; i < 100000; ++i)
        flood += "3\n";
    write_file(user.work() + "/flood.txt", flood);
    const RunResult cut = run_morvik(user, {"-a", "--quiet", "--max-memory", "8M", "--moduli", "flood.txt"});
    EXPECT_EQ(cut.status, 3);
    EXPECT_EQ(cut.out, "");
    const std::string stopped = ": reading stopped after this line: the keys read take all the memory the run may "
                                "use (--max-memory)\n";
    ASSERT_EQ(cut.err.rfind("flood.txt:", 0), 0u) << cut.err;
    const size_t line_end = cut.err.find(stopped);
    ASSERT_NE(line_end, std::string::npos) << cut.err;
    EXPECT_LT(std::stoul(cut.err.substr(10, line_end - 10)), 100000u);
    const std::string refused = cut.err.substr(line_end + stopped.size());
    EXPECT_EQ(refused.rfind("--max-memory 8M holds only part of the keys: give more than ", 0), 0u) << refused;
    const RunResult whole = run_morvik(user, {"-a", "--quiet", "--max-memory", "128M", "--moduli", "flood.txt"});
    EXPECT_EQ(whole.status, 4) << whole.err;
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(std::count(whole.out.begin(), whole.out.end(), '\n'), 100000);
}

}  // namespace
