// The lists of known shared primes: the shipped files read as their README
// describes them, bad files refused, and the products taking part in the
// batch GCD as members of its tree: a modulus with a listed prime is found
// (knownprimes) apart from primes shared within the run (sharedprimes).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "audit/batch_gcd.h"
#include "audit/known_primes.h"
#include "audit_keys.h"

using audit_test::Maker;

namespace {

const char* const SHIPPED = MORVIK_TEST_DATA_DIR "/../../data/known-primes";
const char* const BUILT = MORVIK_BINARY_DIR "/data/known-primes";

// A directory of its own, removed with what was put in it.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/known-primes-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir()
    {
        for (const std::string& name : names_)
            ::unlink((path_ + "/" + name).c_str());
        ::rmdir(path_.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string put(const std::string& name, const std::string& text)
    {
        const std::string file = path_ + "/" + name;
        FILE* out = std::fopen(file.c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        names_.push_back(name);
        return file;
    }

private:
    std::string path_;
    std::vector<std::string> names_;
};

// The sizes data/known-primes/README.md gives: modulus bits -> bits of the
// product and the primes (about) in it.
const std::map<uint32_t, std::pair<size_t, size_t>> README_TABLE = {
    {512, {91572, 357}}, {768, {3454, 8}}, {1024, {2042603, 3989}}, {2048, {631671, 616}}, {4096, {6144, 3}},
};

TEST(KnownPrimes, TheShippedListsAreWhatTheirReadmeSays)
{
    for (const char* dir : {SHIPPED, BUILT}) {
        std::vector<KnownPrimes> lists;
        std::string failed;
        ASSERT_EQ(known_primes_read_dir(dir, &lists, &failed), 1) << failed;
        ASSERT_EQ(lists.size(), README_TABLE.size()) << dir;
        for (const KnownPrimes& list : lists) {
            const auto& [bits, primes] = README_TABLE.at(list.bits);
            const size_t product_bits = mpz_sizeinbase(list.product.v, 2);
            EXPECT_EQ(product_bits, bits) << list.bits;
            // Primes of half the modulus size each: the count is the size
            // of the product over theirs, to within one.
            EXPECT_NEAR(static_cast<double>(product_bits) / (list.bits / 2), static_cast<double>(primes), 1.0)
                << list.bits;
            // Only such primes: no small factor.
            AuditNumber small, g;
            mpz_primorial_ui(small.v, 65537);
            mpz_gcd(g.v, list.product.v, small.v);
            EXPECT_EQ(mpz_cmp_ui(g.v, 1), 0) << list.bits;
        }
        EXPECT_TRUE(std::is_sorted(lists.begin(), lists.end(),
                                   [](const KnownPrimes& a, const KnownPrimes& b) { return a.bits < b.bits; }));
    }
}

TEST(KnownPrimes, TheLicenceTravelsWithTheData)
{
    for (const char* dir : {SHIPPED, BUILT}) {
        for (const char* name : {"LICENSE", "README.md"})
            EXPECT_EQ(::access((std::string(dir) + "/" + name).c_str(), R_OK), 0) << dir << "/" << name;
    }
}

TEST(KnownPrimes, FilesThatAreNotOneLineOfHexadecimalAreRefused)
{
    TempDir dir;
    AuditNumber product;
    struct Case {
        std::string text;
        int read;
    };
    const std::vector<Case> cases = {
        {"c5e1", 1}, {"C5E1\n", 1}, {"c5e1\r\n", 1}, {"", 0}, {"\n", 0}, {"c5e1\n\n", 0},
        {"0xc5e1", 0}, {"c5 e1", 0}, {"c5e1g", 0}, {std::string("c5\0e1", 5), 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string file = dir.put("case" + std::to_string(i), cases[i].text);
        errno = 0;
        EXPECT_EQ(known_primes_read_file(file.c_str(), &product), cases[i].read) << i;
        if (cases[i].read == 0)
            EXPECT_EQ(errno, EINVAL) << i;
        else
            EXPECT_EQ(mpz_cmp_ui(product.v, 0xc5e1), 0) << i;
    }
    const std::string large = dir.put("large", std::string(KNOWN_PRIMES_MAX_FILE + 1, 'f'));
    EXPECT_EQ(known_primes_read_file(large.c_str(), &product), 0);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(known_primes_read_file((dir.path() + "/missing").c_str(), &product), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST(KnownPrimes, ADirectoryGivesItsListsInOrderAndNamesWhatFailed)
{
    TempDir dir;
    dir.put("known-primes-2048.hex", "b\n");
    dir.put("known-primes-512.hex", "5\n");
    dir.put("README.md", "not a list\n");
    dir.put("known-primes-x.hex", "not a list either\n");
    dir.put("known-primes-1024.hex.orig", "nor this\n");
    std::vector<KnownPrimes> lists;
    std::string failed;
    ASSERT_EQ(known_primes_read_dir(dir.path().c_str(), &lists, &failed), 1);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].bits, 512u);
    EXPECT_EQ(mpz_cmp_ui(lists[0].product.v, 5), 0);
    EXPECT_EQ(lists[1].bits, 2048u);

    const std::string bad = dir.put("known-primes-768.hex", "zz\n");
    lists.clear();
    EXPECT_EQ(known_primes_read_dir(dir.path().c_str(), &lists, &failed), 0);
    EXPECT_EQ(failed, bad);
    EXPECT_EQ(known_primes_read_dir((dir.path() + "/missing").c_str(), &lists, &failed), 0);
    EXPECT_EQ(failed, dir.path() + "/missing");
}

TEST(KnownPrimes, LookedForBesideTheProgram)
{
    const std::vector<std::string> dirs = known_primes_directories();
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(dirs[0], MORVIK_BINARY_DIR "/tests/../share/morvik/known-primes");
    EXPECT_EQ(dirs[1], MORVIK_BINARY_DIR "/tests/data/known-primes");
}

// A list of three primes of this run's own, and moduli around it: 0 holds
// the first listed prime alone; 1 and 2 share the second (listed) prime;
// 3 and 4 share a prime that is not listed; 5 holds two listed primes; the
// rest are clean.
struct Listed {
    std::vector<AuditNumber> primes;
    AuditNumber product;
    std::vector<AuditNumber> moduli;

    Listed()
    {
        Maker maker(31);
        primes.resize(4);
        for (AuditNumber& p : primes)
            maker.prime(p.v, 256);
        mpz_set_ui(product.v, 1);
        for (size_t i = 0; i < 3; ++i)
            mpz_mul(product.v, product.v, primes[i].v);
        moduli.resize(20);
        AuditNumber q;
        for (AuditNumber& n : moduli) {
            maker.prime(n.v, 256);
            maker.prime(q.v, 256);
            mpz_mul(n.v, n.v, q.v);
        }
        auto times = [&](size_t i, size_t prime) {
            mpz_tdiv_q_2exp(moduli[i].v, moduli[i].v, 256);
            mpz_nextprime(moduli[i].v, moduli[i].v);
            mpz_mul(moduli[i].v, moduli[i].v, primes[prime].v);
        };
        times(0, 0);
        times(1, 1);
        times(2, 1);
        times(3, 3);
        times(4, 3);
        mpz_mul(moduli[5].v, primes[0].v, primes[2].v);
    }
};

std::vector<std::string> direct_gcds(const std::vector<mpz_srcptr>& members)
{
    std::vector<std::string> out;
    AuditNumber acc;
    for (size_t i = 0; i < members.size(); ++i) {
        mpz_set_ui(acc.v, 1);
        for (size_t j = 0; j < members.size(); ++j) {
            if (j != i) {
                mpz_mul(acc.v, acc.v, members[j]);
                mpz_mod(acc.v, acc.v, members[i]);
            }
        }
        mpz_gcd(acc.v, acc.v, members[i]);
        out.push_back(audit_test::hex(acc.v));
    }
    return out;
}

TEST(KnownPrimes, TheListsAreMembersOfTheBatchGcd)
{
    const Listed listed;
    std::vector<KnownPrimes> shipped;
    std::string failed;
    ASSERT_EQ(known_primes_read_dir(SHIPPED, &shipped, &failed), 1);
    // The run's moduli, the small list and two of the shipped ones (one of
    // two million bits) as leaves of one tree, in one group and in many.
    std::vector<mpz_srcptr> members;
    for (const AuditNumber& n : listed.moduli)
        members.push_back(n.v);
    members.push_back(listed.product.v);
    members.push_back(shipped[0].product.v);
    members.push_back(shipped[2].product.v);
    const std::vector<std::string> expected = direct_gcds(members);
    // The small list's answer is the listed primes found in the run: all three.
    EXPECT_EQ(expected[20], audit_test::hex(listed.product.v));
    BatchGcdOptions options;
    options.threads = 2;
    for (const uint64_t limit : {uint64_t{0}, batch_gcd_least_memory(members, options)}) {
        options.max_memory = limit;
        std::vector<AuditNumber> gcds;
        ASSERT_EQ(batch_gcd(members, options, &gcds), 1);
        std::vector<std::string> got;
        for (const AuditNumber& g : gcds)
            got.push_back(audit_test::hex(g.v));
        EXPECT_EQ(got, expected) << batch_gcd_groups(members, options) << " groups";
    }
}

// The factors each key's findings of one check name.
std::map<uint64_t, std::set<std::string>> factors_by_key(const std::vector<std::vector<AuditFinding>>& findings,
                                                         std::string_view check)
{
    std::map<uint64_t, std::set<std::string>> out;
    for (uint64_t k = 0; k < findings.size(); ++k) {
        for (const AuditFinding& f : findings[k]) {
            if (f.check != check)
                continue;
            EXPECT_EQ(f.severity, AuditSeverity::Vulnerable);
            EXPECT_EQ(f.factors.size(), 1u);
            out[k].insert(audit_test::hex(f.factors[0].v));
        }
    }
    return out;
}

TEST(KnownPrimes, AListedPrimeIsItsOwnFindingBesideSharedOnes)
{
    const Listed listed;
    std::vector<KnownPrimes> known(1);
    known[0].bits = 512;
    mpz_set(known[0].product.v, listed.product.v);
    std::vector<std::vector<AuditFinding>> findings;
    ASSERT_EQ(audit_shared(listed.moduli, known, BatchGcdOptions{}, &findings), 1);
    const auto hex = [&](size_t i) { return audit_test::hex(listed.primes[i].v); };
    using Factors = std::map<uint64_t, std::set<std::string>>;
    EXPECT_EQ(factors_by_key(findings, "knownprimes"),
              (Factors{{0, {hex(0)}}, {1, {hex(1)}}, {2, {hex(1)}}, {5, {hex(0), hex(2)}}}));
    // 0 and 5 share the first listed prime too; 1 and 2 the second.
    EXPECT_EQ(factors_by_key(findings, "sharedprimes"),
              (Factors{{0, {hex(0)}}, {5, {hex(0)}}, {1, {hex(1)}}, {2, {hex(1)}}, {3, {hex(3)}}, {4, {hex(3)}}}));
    for (size_t k = 6; k < findings.size(); ++k)
        EXPECT_TRUE(findings[k].empty()) << k;
    // Without the list only what the run shares among itself.
    findings.clear();
    ASSERT_EQ(audit_shared(listed.moduli, {}, BatchGcdOptions{}, &findings), 1);
    EXPECT_TRUE(factors_by_key(findings, "knownprimes").empty());
    EXPECT_EQ(factors_by_key(findings, "sharedprimes").size(), 6u);
}

}  // namespace
