// -a over keys kept in several places, as certificate directories and key
// directories keep them: each key is checked, counted and reported once, at
// its first place, with where else it is (text under -w, every place in
// JSON); a file reached again through a link is not read again.
#include <gtest/gtest.h>

#include <gmp.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/decimal.h"
#include "common/peer_tools.h"
#include "tool/harness.h"

namespace {

// A public key line of p q with exponent e.
std::string public_line(const mpz_t p, const mpz_t q, unsigned long e, const std::string& comment)
{
    mpz_t n;
    mpz_init(n);
    mpz_mul(n, p, q);
    std::string line = std::to_string(mpz_sizeinbase(n, 2)) + " " + std::to_string(e) + " " + decimal(n) + " " +
                       comment + "\n";
    mpz_clear(n);
    return line;
}

// A 1024-bit prime from a seeded state, its top two bits set so that two
// make a 2048-bit modulus.
void seeded_prime(mpz_t p, gmp_randstate_t state)
{
    mpz_urandomb(p, state, 1024);
    mpz_setbit(p, 1023);
    mpz_setbit(p, 1022);
    mpz_nextprime(p, p);
}

size_t lines_in(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The key objects of a JSON run (a summary object, if any, left out): the
// first place and every place of each.
PeerResult places_of(const std::string& json)
{
    return run_python("import sys, json\n"
                      "for line in sys.stdin:\n"
                      "    o = json.loads(line)\n"
                      "    if 'summary' in o: continue\n"
                      "    print(o['file'], o['line'], [(p['file'], p['line']) for p in o['places']])\n",
                      "<<'EOF'\n" + json + "EOF");
}

// Two certificates, their bundle, the public half of the first and a link
// to it as certificate directories have one: the two keys once each.
TEST(AuditPlaces, ACertificateInABundleACrtAndAPub)
{
    FakeUser user;
    const std::string certs = user.work() + "/certs";
    ASSERT_EQ(run_peer("mkdir " + shell_quote(certs) + " && cd " + shell_quote(certs) +
                       " && openssl genrsa -out ../one.key 2048 2>/dev/null && "
                       "openssl genrsa -out ../two.key 2048 2>/dev/null && "
                       "openssl req -new -x509 -key ../one.key -subj /CN=one -days 1 -out one.crt && "
                       "openssl req -new -x509 -key ../two.key -subj /CN=two -days 1 -out two.crt && "
                       "cat one.crt two.crt > bundle.pem && openssl pkey -in ../one.key -pubout -out one.pub && "
                       "ln -s one.crt 0a1b2c3d.0")
                  .status,
              0);
    const std::string second_block = std::to_string(lines_in(read_file(certs + "/one.crt")) + 1);

    const RunResult text = run_morvik(user, {"-a", "-w", "certs"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "certs/bundle.pem:1: duplicate warning: also in 2 other places (certs/one.crt:1, "
                        "certs/one.pub:1)\n"
                        "certs/bundle.pem:" + second_block +
                            ": duplicate warning: also in 1 other place (certs/two.crt:1)\n");
    EXPECT_EQ(text.err.rfind("2 keys checked, 0 vulnerable", 0), 0u) << text.err;
    // Without -w the places are warnings not shown.
    const RunResult quiet = run_morvik(user, {"-a", "certs"});
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err.rfind("2 keys checked, 0 vulnerable, 2 warnings not shown (-w shows them)", 0), 0u)
        << quiet.err;

    const RunResult json = run_morvik(user, {"-a", "--json", "certs"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(places_of(json.out).out,
              "certs/bundle.pem 1 [('certs/bundle.pem', 1), ('certs/one.crt', 1), ('certs/one.pub', 1)]\n"
              "certs/bundle.pem " + second_block + " [('certs/bundle.pem', " + second_block +
                  "), ('certs/two.crt', 1)]\n");
}

// Two keys that share a prime, each in a fleet's list and in a .pub of its
// own: two keys checked, each vulnerable once and sharing with one other
// key, not with three. A key of the same modulus under another exponent is
// a key of its own, and that is still worth a warning.
TEST(AuditPlaces, AVulnerableKeyIsReportedOnceWhereverItIs)
{
    mpz_t p, q, r;
    mpz_inits(p, q, r, nullptr);
    gmp_randstate_t state;
    gmp_randinit_mt(state);
    gmp_randseed_ui(state, 33);
    seeded_prime(p, state);
    seeded_prime(q, state);
    seeded_prime(r, state);
    gmp_randclear(state);
    const std::string a = public_line(p, q, 65537, "a"), b = public_line(p, r, 65537, "b"),
                      a_three = public_line(p, q, 3, "a-three");
    mpz_clears(p, q, r, nullptr);
    FakeUser user;
    write_file(user.work() + "/fleet.pub", a + b);
    write_file(user.work() + "/a.pub", a);
    write_file(user.work() + "/b.pub", b);
    write_file(user.work() + "/a3.pub", a_three);

    const RunResult run = run_morvik(user, {"-a", "fleet.pub", "a.pub", "b.pub"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out,
              "fleet.pub:1: sharedprimes vulnerable: shares a 1024-bit factor with 1 other key (fleet.pub:2)\n"
              "fleet.pub:2: sharedprimes vulnerable: shares a 1024-bit factor with 1 other key (fleet.pub:1)\n");
    EXPECT_EQ(run.err, "2 keys checked, 2 vulnerable, 2 warnings not shown (-w shows them).\n");
    const RunResult warned = run_morvik(user, {"-a", "-w", "fleet.pub", "a.pub", "b.pub"});
    EXPECT_NE(warned.out.find("fleet.pub:1: duplicate warning: also in 1 other place (a.pub:1)\n"), std::string::npos)
        << warned.out;

    const RunResult exponents = run_morvik(user, {"-a", "-w", "a.pub", "a3.pub"});
    EXPECT_EQ(exponents.status, 0) << exponents.err;
    EXPECT_NE(exponents.out.find("a.pub:1: duplicate warning: the same modulus as 1 other key (a3.pub:1)\n"),
              std::string::npos)
        << exponents.out;
    EXPECT_NE(exponents.out.find("a3.pub:1: duplicate warning: the same modulus as 1 other key (a.pub:1)\n"),
              std::string::npos)
        << exponents.out;
    EXPECT_EQ(exponents.err, "2 keys checked, 0 vulnerable.\n");
}

// A tree and a bind mount of it given together: the mount's files are the
// tree's, read once (run in a private mount namespace; skipped where one
// cannot be made).
TEST(AuditPlaces, ATreeAndItsBindMount)
{
    if (run_peer("/usr/bin/unshare -m true 2>/dev/null").status != 0)
        GTEST_SKIP() << "no private mount namespace here";
    FakeUser user;
    ASSERT_EQ(run_peer("cd " + shell_quote(user.work()) + " && mkdir keys mirror && "
                       "openssl genrsa -out keys/k.pem 2048 2>/dev/null && openssl pkey -in keys/k.pem -pubout "
                       "-out keys/k.pub")
                  .status,
              0);
    const std::vector<std::string> mounted = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                              "/usr/bin/mount --bind keys mirror && exec \"$@\"", "sh"};
    const RunResult run = run_morvik_under(user, mounted, {"-a", "--json", "keys", "mirror"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(places_of(run.out).out, "keys/k.pem 1 [('keys/k.pem', 1), ('keys/k.pub', 1)]\n");
    EXPECT_EQ(run.err.rfind("1 key checked, 0 vulnerable", 0), 0u) << run.err;
}

}  // namespace
