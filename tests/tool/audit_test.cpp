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
#include "tool/ask.h"
#include "tool/harness.h"
#include "tool/keys.h"
#include "tool/keystore.h"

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
    EXPECT_EQ(run.err, "");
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
    EXPECT_EQ(run.status, 4);  // wrong-d.pem; the same key three times is only a warning
    const PeerResult parsed = run_python(
        "import sys, json\n"
        "for line in sys.stdin:\n"
        "    o = json.loads(line)\n"
        "    print(o['file'], o['format'], o['bits'], sorted(f['check'] + '/' + f['subtest'] for f in o['findings']))\n",
        "<<'EOF'\n" + run.out + "EOF");
    EXPECT_EQ(parsed.out,
              "key keyfile 1024 ['exponent/uncommon', 'keysize/small']\n"
              "private.pem pem-private 2048 ['duplicate/']\n"
              "public.pem pem-public 2048 ['duplicate/']\n"
              "cert.pem certificate 2048 ['duplicate/']\n"
              "wrong-d.pem pem-rsa-private 2048 ['invalid/d-mismatch']\n");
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
    EXPECT_EQ(run.err, "moduli.txt:2: not hexadecimal\nmoduli.txt:5: too long\n");
    EXPECT_NE(run.out.find("moduli.txt:1: sharedprimes vulnerable: shares a 512-bit factor with 1 other key "
                           "(moduli.txt:4)\n"),
              std::string::npos)
        << run.out;
    // Standard input, as "-".
    const RunResult piped = run_morvik(user, {"-a", "--moduli", "-"}, read_file(user.work() + "/moduli.txt"));
    EXPECT_EQ(piped.status, 6);
    EXPECT_NE(piped.out.find("-:4: sharedprimes"), std::string::npos) << piped.out;
}

// Warnings alone leave status 0 (a key and its own .pub are the same
// modulus twice: a warning, so auditing a key directory is not an alarm);
// a file that cannot be read sets 2.
TEST(Audit, StatusBits)
{
    FakeUser user;
    install_known_key(user, "cipher1-idea.key");
    EXPECT_EQ(run_morvik(user, {"-a", "key"}).status, 0);
    ASSERT_EQ(run_morvik(user, {"-e", "pub", "-f", "key", "-o", "key.pub"}).status, 0);
    const RunResult pair = run_morvik(user, {"-a", "key", "key.pub"});
    EXPECT_EQ(pair.status, 0);
    EXPECT_NE(pair.out.find("key.pub:1: duplicate warning: the same modulus as 1 other key (key)\n"), std::string::npos)
        << pair.out;
    EXPECT_EQ(run_morvik(user, {"-a", "key", "missing"}).status, 2);
    write_file(user.work() + "/keys.pub", shared_and_clean_lines());
    EXPECT_EQ(run_morvik(user, {"-a", "key", "keys.pub", "missing"}).status, 6);
    const RunResult bad = run_morvik(user, {"-a", "--max-memory", "lots", "key"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "Bad memory size 'lots': use a number of bytes, or one followed by K, M, G or T.\n");
    // A small memory limit cuts the moduli into groups; the findings stay.
    EXPECT_EQ(run_morvik(user, {"-a", "--max-memory", "1K", "keys.pub"}).out,
              run_morvik(user, {"-a", "keys.pub"}).out);
}

// A private key whose smaller prime has far less than half the modulus's
// bits is vulnerable (the elliptic-curve method finds such a prime); its
// public half cannot show it, and a balanced key draws nothing.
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
                       "unbalanced.pem:1: duplicate warning: the same modulus as 1 other key (public.pem:1)\n"
                       "balanced.pem:1: ok\n"
                       "public.pem:1: duplicate warning: the same modulus as 1 other key (unbalanced.pem:1)\n");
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
    EXPECT_EQ(keystore_audit_new_key(console_data_command(), key), 0);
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

}  // namespace
