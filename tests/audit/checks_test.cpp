// The per-key checks, one row per check and sub-case: each key is made
// here with the weakness it should show, and the findings must name exactly
// the expected checks (warnings included), and the recovered factors must
// multiply back to the modulus.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "audit_keys.h"

using audit_test::Key;
using audit_test::Maker;

namespace {

const char* const ROCA_M = "924CBA6AE99DFA084537FACC54948DF0C23DA044D8CABE0EDD75BC6";

// A prime of the flawed generator: k M + (65537^a mod M), of bits bits
// with the top two set (k is a random such number divided by M).
void roca_prime(Maker& maker, mpz_t p, uint32_t bits)
{
    AuditNumber m, g, a, k;
    mpz_set_str(m.v, ROCA_M, 16);
    mpz_set_ui(g.v, 65537);
    for (;;) {
        maker.random_bits(a.v, 62);
        mpz_powm(p, g.v, a.v, m.v);
        maker.random_bits(k.v, bits);
        mpz_setbit(k.v, bits - 1);
        mpz_setbit(k.v, bits - 2);
        mpz_tdiv_q(k.v, k.v, m.v);
        mpz_addmul(p, k.v, m.v);
        if (mpz_sizeinbase(p, 2) == bits && mpz_tstbit(p, bits - 2) && mpz_probab_prime_p(p, 25) != 0)
            return;
    }
}

struct Row {
    const char* name;
    std::function<void(Maker&, Key&)> make;
    std::set<std::string> expected;  // "check/subtest" or "check"
    bool deep = false;
};

void with_exponent(Maker& maker, Key& key, unsigned long e)
{
    audit_test::two_prime_key(maker, key, 1024);
    mpz_set_ui(key.e.v, e);
}

// n = p q with primes of the sizes given and e = 65537; private when asked.
void split_key(Maker& maker, Key& key, uint32_t p_bits, uint32_t q_bits, bool make_private)
{
    maker.prime(key.p.v, p_bits);
    maker.prime(key.q.v, q_bits);
    mpz_mul(key.n.v, key.p.v, key.q.v);
    mpz_set_ui(key.e.v, 65537);
    key.is_private = make_private && audit_test::set_private_exponent(key);
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"clean 2048-bit key", [](Maker& m, Key& k) { audit_test::two_prime_key(m, k, 2048); }, {}},
        {"clean 2048-bit private key", [](Maker& m, Key& k) { audit_test::two_prime_key(m, k, 2048, true); }, {}},
        {"1024 bits", [](Maker& m, Key& k) { audit_test::two_prime_key(m, k, 1024); }, {"keysize/small"}},
        {"512 bits", [](Maker& m, Key& k) { audit_test::two_prime_key(m, k, 512); }, {"keysize/extremelysmall"}},
        {"1020 bits",
         [](Maker& m, Key& k) { audit_test::two_prime_key(m, k, 1020); },
         {"keysize/small", "keysize/notbytes"}},
        {"bare modulus", [](Maker& m, Key& k) {
             audit_test::two_prime_key(m, k, 2048);
             k.has_e = false;
         }, {}},
        {"e = 1", [](Maker& m, Key& k) { with_exponent(m, k, 1); },
         {"invalid/e-too-small", "exponent/uncommon", "keysize/small"}},
        {"e = 2", [](Maker& m, Key& k) { with_exponent(m, k, 2); },
         {"invalid/e-too-small", "exponent/uncommon", "keysize/small"}},
        {"e = 4", [](Maker& m, Key& k) { with_exponent(m, k, 4); },
         {"invalid/e-even", "exponent/uncommon", "keysize/small"}},
        {"e = 3", [](Maker& m, Key& k) { with_exponent(m, k, 3); }, {"exponent/three", "keysize/small"}},
        {"e = 17", [](Maker& m, Key& k) { with_exponent(m, k, 17); }, {"exponent/uncommon", "keysize/small"}},
        {"e = n + 2", [](Maker& m, Key& k) {
             with_exponent(m, k, 0);
             mpz_add_ui(k.e.v, k.n.v, 2);
         }, {"invalid/e-too-large", "exponent/uncommon", "keysize/small"}},
        {"n = 1", [](Maker&, Key& k) { mpz_set_ui(k.n.v, 1); mpz_set_ui(k.e.v, 65537); }, {"invalid/n-too-small"}},
        // The prime test of a bare modulus is the deep mode's alone.
        {"n prime", [](Maker& m, Key& k) {
             m.prime(k.n.v, 1024);
             mpz_set_ui(k.e.v, 65537);
         }, {"invalid/n-prime", "keysize/small"}, true},
        {"n prime, default mode", [](Maker& m, Key& k) {
             m.prime(k.n.v, 1024);
             mpz_set_ui(k.e.v, 65537);
         }, {"keysize/small"}},
        {"n even, cofactor prime", [](Maker& m, Key& k) {
             AuditNumber two;
             mpz_set_ui(two.v, 2);
             m.prime_for(k.q.v, two.v, 1024);
             mpz_mul_ui(k.n.v, k.q.v, 2);
             mpz_set_ui(k.e.v, 65537);
         }, {"invalid/n-even", "smallfactors/valid", "keysize/small"}},
        {"small factor, prime cofactor", [](Maker& m, Key& k) {
             AuditNumber f;
             mpz_set_ui(f.v, 65521);
             m.prime_for(k.q.v, f.v, 1024);
             mpz_mul(k.n.v, k.q.v, f.v);
             mpz_set_ui(k.e.v, 65537);
         }, {"smallfactors/valid", "keysize/small"}},
        {"small factor, composite cofactor", [](Maker& m, Key& k) {
             AuditNumber f, p;
             m.prime(p.v, 400);
             mpz_mul_ui(f.v, p.v, 3);
             m.prime_for(k.q.v, f.v, 1024);
             mpz_mul(k.n.v, k.q.v, f.v);
             mpz_set_ui(k.e.v, 65537);
         }, {"smallfactors/corrupt", "keysize/small"}},
        {"close primes", [](Maker& m, Key& k) {
             m.prime(k.p.v, 512);
             mpz_setbit(k.q.v, 250);
             mpz_add(k.q.v, k.q.v, k.p.v);
             mpz_nextprime(k.q.v, k.q.v);
             mpz_mul(k.n.v, k.p.v, k.q.v);
             mpz_set_ui(k.e.v, 65537);
         }, {"fermat", "keysize/small"}},
        {"perfect square", [](Maker& m, Key& k) {
             m.prime(k.p.v, 512);
             mpz_mul(k.n.v, k.p.v, k.p.v);
             mpz_set_ui(k.e.v, 65537);
         }, {"fermat/square", "keysize/small"}},
        {"ROCA structure", [](Maker& m, Key& k) {
             do {
                 roca_prime(m, k.p.v, 512);
                 roca_prime(m, k.q.v, 512);
                 mpz_mul(k.n.v, k.p.v, k.q.v);
             } while (mpz_sizeinbase(k.n.v, 2) != 1024);
             mpz_set_ui(k.e.v, 65537);
         }, {"roca", "keysize/small"}},
        {"one ROCA prime only", [](Maker& m, Key& k) {
             do {
                 roca_prime(m, k.p.v, 512);
                 m.prime(k.q.v, 512);
                 mpz_mul(k.n.v, k.p.v, k.q.v);
             } while (mpz_sizeinbase(k.n.v, 2) != 1024);
             mpz_set_ui(k.e.v, 65537);
         }, {"keysize/small"}},
        {"small d (Wiener)", [](Maker& m, Key& k) {
             audit_test::two_prime_key(m, k, 1024);
             AuditNumber phi, q1;
             mpz_sub_ui(phi.v, k.p.v, 1);
             mpz_sub_ui(q1.v, k.q.v, 1);
             mpz_mul(phi.v, phi.v, q1.v);
             // d below n^(1/4) / 3, about 2^254 here.
             do {
                 m.random_bits(k.d.v, 250);
                 mpz_setbit(k.d.v, 0);
             } while (mpz_invert(k.e.v, k.d.v, phi.v) == 0);
         }, {"smalld", "exponent/uncommon", "keysize/small"}},
        {"private: p q is not n", [](Maker& m, Key& k) {
             audit_test::two_prime_key(m, k, 1024, true);
             AuditNumber other;
             mpz_nextprime(other.v, k.q.v);
             mpz_mul(k.n.v, k.p.v, other.v);
         }, {"invalid/pq-mismatch", "keysize/small"}},
        {"private: p not prime", [](Maker& m, Key& k) {
             AuditNumber a, b;
             m.prime(a.v, 256);
             m.prime(b.v, 256);
             mpz_mul(k.p.v, a.v, b.v);
             m.prime_for(k.q.v, k.p.v, 1024);
             mpz_mul(k.n.v, k.p.v, k.q.v);
             mpz_set_ui(k.e.v, 65537);
             k.is_private = audit_test::set_private_exponent(k);
         }, {"invalid/p-not-prime", "keysize/small"}},
        // 40 % of 2080 bits is 832: a prime of 832 bits is enough, 831 not;
        // the sizes of a public key's primes are not known.
        {"private: primes at 40 %", [](Maker& m, Key& k) { split_key(m, k, 832, 1248, true); }, {}},
        {"private: a prime one bit below 40 %", [](Maker& m, Key& k) { split_key(m, k, 831, 1249, true); },
         {"unbalanced"}},
        {"private: a 700-bit prime in 2048 bits", [](Maker& m, Key& k) { split_key(m, k, 1348, 700, true); },
         {"unbalanced"}},
        {"public: a 700-bit prime in 2048 bits", [](Maker& m, Key& k) { split_key(m, k, 700, 1348, false); }, {}},
        {"private: d not the inverse", [](Maker& m, Key& k) {
             audit_test::two_prime_key(m, k, 1024, true);
             mpz_add_ui(k.d.v, k.d.v, 2);
         }, {"invalid/d-mismatch", "keysize/small"}},
    };
    return table;
}

class Checks : public testing::TestWithParam<size_t> {};

TEST_P(Checks, FindExactlyTheWeaknessOfEachKey)
{
    const Row& row = rows()[GetParam()];
    Maker maker(1000 + GetParam());
    Key key;
    row.make(maker, key);
    const AuditKeyValues values{key.n.v,
                                key.has_e ? key.e.v : nullptr,
                                key.is_private ? key.d.v : nullptr,
                                key.is_private ? key.p.v : nullptr,
                                key.is_private ? key.q.v : nullptr,
                                false,
                                row.deep};
    AuditChecker checker;
    std::vector<AuditFinding> findings;
    checker.check(values, &findings);
    EXPECT_EQ(audit_test::finding_names(findings), row.expected) << row.name;

    bool vulnerable = false;
    for (const AuditFinding& f : findings) {
        vulnerable = vulnerable || f.severity == AuditSeverity::Vulnerable;
        EXPECT_EQ(f.severity == AuditSeverity::Warning, f.check == "keysize" || f.check == "exponent") << row.name;
        EXPECT_FALSE(f.detail.empty());
        if (f.factors.empty())
            continue;
        // What was recovered multiplies back to the modulus.
        ASSERT_EQ(f.factors.size(), 2u) << row.name << " " << f.check;
        AuditNumber product;
        mpz_mul(product.v, f.factors[0].v, f.factors[1].v);
        EXPECT_EQ(mpz_cmp(product.v, key.n.v), 0) << row.name << " " << f.check;
        EXPECT_GT(mpz_cmp_ui(f.factors[0].v, 1), 0) << row.name;
    }
    EXPECT_EQ(audit_vulnerable(findings), vulnerable);
}

INSTANTIATE_TEST_SUITE_P(Keys, Checks, testing::Range(size_t{0}, rows().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name = rows()[info.param].name;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

TEST(Checks, CloseAndWienerKeysGiveTheirOwnPrimes)
{
    // The factors must be the primes themselves, not just any split.
    Maker maker(7);
    Key key;
    maker.prime(key.p.v, 512);
    mpz_setbit(key.q.v, 200);
    mpz_add(key.q.v, key.q.v, key.p.v);
    mpz_nextprime(key.q.v, key.q.v);
    mpz_mul(key.n.v, key.p.v, key.q.v);
    mpz_set_ui(key.e.v, 65537);
    AuditChecker checker;
    std::vector<AuditFinding> findings;
    checker.check({key.n.v, key.e.v}, &findings);
    ASSERT_FALSE(findings.empty());
    ASSERT_EQ(findings[0].check, "fermat");
    EXPECT_EQ(mpz_cmp(findings[0].factors[0].v, key.p.v), 0);
    EXPECT_EQ(mpz_cmp(findings[0].factors[1].v, key.q.v), 0);
}

TEST(Checks, PrimesFartherApartThanTheStepsReachAreNotReported)
{
    // Fermat's method from ceil(sqrt n) needs about (q - p)^2 / (8 sqrt n)
    // steps: with q - p near 2^262 at 1024 bits that is far beyond 100.
    Maker maker(8);
    Key key;
    maker.prime(key.p.v, 512);
    mpz_setbit(key.q.v, 262);
    mpz_add(key.q.v, key.q.v, key.p.v);
    mpz_nextprime(key.q.v, key.q.v);
    mpz_mul(key.n.v, key.p.v, key.q.v);
    AuditChecker checker;
    std::vector<AuditFinding> findings;
    checker.check({key.n.v, nullptr}, &findings);
    EXPECT_EQ(audit_test::finding_names(findings), std::set<std::string>{"keysize/small"});
}

}  // namespace

namespace {

TEST(CheckKeys, OnSeveralThreadsGiveWhatOneCheckerGivesKeyByKey)
{
    // The rows' keys, each many times over, so every thread gets some and
    // the blocks taken together hold keys with small factors (after the
    // first 1024, all of whose moduli have none) and keys without.
    std::vector<Key> keys(rows().size());
    std::vector<bool> small_factor(keys.size());
    for (size_t r = 0; r < keys.size(); ++r) {
        Maker maker(2000 + r);
        rows()[r].make(maker, keys[r]);
        small_factor[r] = rows()[r].expected.count("smallfactors/valid") + rows()[r].expected.count("smallfactors/corrupt") +
                              rows()[r].expected.count("invalid/n-even") != 0;
    }
    std::vector<AuditKeyValues> values;
    for (size_t i = 0; values.size() < 3000; ++i) {
        const Key& k = keys[i % keys.size()];
        if (values.size() >= 1024 || !small_factor[i % keys.size()])
            values.push_back({k.n.v, k.has_e ? k.e.v : nullptr});
    }
    std::vector<std::vector<AuditFinding>> together(1);
    together[0].emplace_back().check = "kept";  // what is there stays
    std::vector<double> progress;
    audit_check_keys(values, 3, &together, [](void* c, double done) {
        static_cast<std::vector<double>*>(c)->push_back(done);
    }, &progress);
    ASSERT_EQ(together.size(), values.size());
    EXPECT_EQ(together[0][0].check, "kept");
    together[0].erase(together[0].begin());
    AuditChecker checker;
    for (size_t i = 0; i < values.size(); ++i) {
        std::vector<AuditFinding> alone;
        checker.check(values[i], &alone);
        EXPECT_EQ(audit_test::finding_names(together[i]), audit_test::finding_names(alone)) << i;
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
}

}  // namespace

namespace {

// Prime tests of numbers above AUDIT_QUICK_POWM_BITS wait for the deep mode:
// a small factor's cofactor is reported untested, a private key's p is not
// reported either way; below that size the default mode tests them.
TEST(Checks, PrimeTestsOfLargeNumbersWaitForTheDeepMode)
{
    Maker maker(9);
    for (const uint32_t bits : {2000u, 2200u}) {
        const bool quick = bits <= AUDIT_QUICK_POWM_BITS;
        Key small;
        AuditNumber three;
        mpz_set_ui(three.v, 3);
        maker.prime_for(small.q.v, three.v, bits + 2);
        mpz_mul_ui(small.n.v, small.q.v, 3);
        Key composite;
        AuditNumber a, b;
        maker.prime(a.v, bits / 2);
        maker.prime(b.v, bits / 2);
        mpz_mul(composite.p.v, a.v, b.v);
        maker.prime_for(composite.q.v, composite.p.v, 2 * bits);
        mpz_mul(composite.n.v, composite.p.v, composite.q.v);
        mpz_set_ui(composite.e.v, 65537);
        ASSERT_TRUE(audit_test::set_private_exponent(composite));
        for (const bool deep : {false, true}) {
            AuditChecker checker;
            std::vector<AuditFinding> findings;
            checker.check({small.n.v, nullptr, nullptr, nullptr, nullptr, false, deep}, &findings);
            const std::set<std::string> names = audit_test::finding_names(findings);
            EXPECT_EQ(names.count(quick || deep ? "smallfactors/valid" : "smallfactors"), 1u) << bits << " " << deep;
            findings.clear();
            checker.check({composite.n.v, composite.e.v, composite.d.v, composite.p.v, composite.q.v, false, deep},
                          &findings);
            EXPECT_EQ(audit_test::finding_names(findings).count("invalid/p-not-prime"), quick || deep ? 1u : 0u)
                << bits << " " << deep;
        }
    }
}

// A private key's p that is a base-2 pseudoprime, (4^521 - 1) / 3 =
// (2^521 - 1)(2^521 + 1) / 3, passes the default mode's one Fermat test of
// each prime; the deep mode's full test finds it. An ordinary composite p
// is found in both modes (the table above).
TEST(Checks, DeepModeFindsAPseudoprimeP)
{
    Maker maker(11);
    Key key;
    mpz_ui_pow_ui(key.p.v, 4, 521);
    mpz_sub_ui(key.p.v, key.p.v, 1);
    mpz_divexact_ui(key.p.v, key.p.v, 3);
    maker.prime_for(key.q.v, key.p.v, 2048);
    mpz_mul(key.n.v, key.p.v, key.q.v);
    mpz_set_ui(key.e.v, 65537);
    ASSERT_TRUE(audit_test::set_private_exponent(key));
    for (const bool deep : {false, true}) {
        AuditChecker checker;
        std::vector<AuditFinding> findings;
        checker.check({key.n.v, key.e.v, key.d.v, key.p.v, key.q.v, false, deep}, &findings);
        EXPECT_EQ(audit_test::finding_names(findings).count("invalid/p-not-prime"), deep ? 1u : 0u) << deep;
    }
}

}  // namespace

// The exponent is named by its value when short and by its size when long,
// in a sentence that reads as one.
// A modulus made of small primes alone has no cofactor to call prime or not.
TEST(Checks, SmallFactorsSayWhatIsLeftOfTheModulus)
{
    struct Case {
        const char* n_text;
        std::string_view subtest;
        const char* detail;
        size_t factors;
    };
    const Case cases[] = {
        {"3", "corrupt", "every prime factor is at most 65537", 0},
        {"15", "corrupt", "every prime factor is at most 65537", 0},
        {"4293001441", "valid", "divisible by a prime up to 65537; the cofactor is prime", 2},  // 65521^2
        {"196611", "corrupt", "every prime factor is at most 65537", 0},                         // 3 * 65537
        {"9", "valid", "divisible by a prime up to 65537; the cofactor is prime", 2},
    };
    for (const Case& c : cases) {
        AuditNumber n, e;
        mpz_set_str(n.v, c.n_text, 10);
        mpz_set_ui(e.v, 65537);
        AuditChecker checker;
        std::vector<AuditFinding> findings;
        checker.check({n.v, e.v}, &findings);
        const auto found = std::find_if(findings.begin(), findings.end(),
                                        [](const AuditFinding& f) { return f.check == "smallfactors"; });
        ASSERT_NE(found, findings.end()) << c.n_text;
        EXPECT_EQ(found->subtest, c.subtest) << c.n_text;
        EXPECT_EQ(found->detail, c.detail) << c.n_text;
        EXPECT_EQ(found->factors.size(), c.factors) << c.n_text;
    }
}

TEST(Checks, ExponentsAreNamedInPlainWords)
{
    AuditNumber n;
    mpz_ui_pow_ui(n.v, 3, 700);  // odd, composite, 1110 bits
    AuditNumber e;
    struct Case {
        const char* e_hex;
        std::string_view subtest;
        const char* detail;
    };
    const std::string big = "1" + std::string(471, '0') + "1";  // 1889 bits, odd
    const Case cases[] = {
        {"11", "uncommon", "public exponent 17 is not 65537"},
        {big.c_str(), "uncommon", "public exponent of 1889 bits is not 65537"},
        {big.c_str(), "e-too-large", "public exponent of 1889 bits is not below the modulus"},
        {"10001", "e-even", nullptr},
    };
    for (const Case& c : cases) {
        mpz_set_str(e.v, c.e_hex, 16);
        AuditChecker checker;
        std::vector<AuditFinding> findings;
        checker.check({n.v, e.v}, &findings);
        const auto found = std::find_if(findings.begin(), findings.end(),
                                        [&](const AuditFinding& f) { return f.subtest == c.subtest; });
        if (c.detail == nullptr) {
            EXPECT_EQ(found, findings.end()) << c.e_hex;
            continue;
        }
        ASSERT_NE(found, findings.end()) << c.e_hex;
        EXPECT_EQ(found->detail, c.detail);
    }
}
