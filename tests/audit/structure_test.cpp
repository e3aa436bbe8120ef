// The checks of a modulus's bits (bias, pattern, sparse), one row per
// finding and sub-case, on moduli made here the way such moduli are made:
// an upper half chosen by hand and primes found to fit it, primes whose
// chunks hold small numbers (which the zero patterns betray), numbers drawn
// with skewed bits. Then no false alarm on fresh keys, and the moduli too
// large for the full checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "audit/known_primes.h"
#include "audit/structure.h"
#include "audit_keys.h"

using audit_test::Key;
using audit_test::Maker;

namespace {

// The next odd number from x on that no prime below 65537 divides.
void without_small_factors(mpz_t x)
{
    AuditNumber small, g;
    mpz_primorial_ui(small.v, 65537);
    for (mpz_setbit(x, 0);; mpz_add_ui(x, x, 2)) {
        mpz_gcd(g.v, x, small.v);
        if (mpz_cmp_ui(g.v, 1) == 0)
            return;
    }
}

// n = p q close to target from above: p a random prime of half target's
// size, q the next prime after target / p. n keeps target's upper half,
// and its lower half is as random as p and q.
void fit_to(Maker& maker, mpz_srcptr target, mpz_t n)
{
    AuditNumber p, q;
    maker.prime(p.v, static_cast<uint32_t>(mpz_sizeinbase(target, 2) / 2));
    mpz_tdiv_q(q.v, target, p.v);
    mpz_nextprime(q.v, q.v);
    mpz_mul(n, p.v, q.v);
}

// A prime sum of a_i 2^(chunk_bits i), i < chunks, with every a_i in
// [low, high]: primes of this shape make a modulus whose chunks hold small
// numbers.
void chunk_prime(Maker& maker, mpz_t p, uint32_t chunks, uint32_t chunk_bits, unsigned long low,
                 unsigned long high)
{
    do {
        mpz_set_ui(p, 0);
        for (uint32_t i = chunks; i-- > 0;) {
            mpz_mul_2exp(p, p, chunk_bits);
            mpz_add_ui(p, p, maker.between(low, high) | (i == 0 ? 1 : 0));
        }
    } while (mpz_probab_prime_p(p, 25) == 0);
}

void chunk_modulus(Maker& maker, mpz_t n, uint32_t chunks, uint32_t chunk_bits, unsigned long low,
                   unsigned long high)
{
    AuditNumber p, q;
    chunk_prime(maker, p.v, chunks, chunk_bits, low, high);
    do
        chunk_prime(maker, q.v, chunks, chunk_bits, low, high);
    while (mpz_cmp(p.v, q.v) == 0);
    mpz_mul(n, p.v, q.v);
}

struct Row {
    const char* name;
    std::function<void(Maker&, mpz_t)> make;
    std::set<std::string> expected;  // leaving out keysize/* (the sizes vary)
};

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"clean", [](Maker& m, mpz_t n) {
             Key k;
             audit_test::two_prime_key(m, k, 2048);
             mpz_set(n, k.n.v);
         }, {}},
        {"ones throughout", [](Maker& m, mpz_t n) {
             m.biased(n, 2048, 0.85);
             without_small_factors(n);
         }, {"bias"}},
        {"a little dense, within bounds", [](Maker& m, mpz_t n) {
             m.biased(n, 2048, 0.57);
             without_small_factors(n);
         }, {}},
        {"ones throughout, 1024 bits", [](Maker& m, mpz_t n) {
             m.biased(n, 1024, 0.80);
             without_small_factors(n);
         }, {"bias"}},
        {"upper half chosen by hand", [](Maker& m, mpz_t n) {
             // Bytes 0xf7 and 0x7f in turn: seven ones in eight, no byte
             // twice in a row.
             AuditNumber target;
             for (int i = 0; i < 128; ++i) {
                 mpz_mul_2exp(target.v, target.v, 8);
                 mpz_add_ui(target.v, target.v, i % 2 == 0 ? 0xf7 : 0x7f);
             }
             mpz_mul_2exp(target.v, target.v, 1024);
             fit_to(m, target.v, n);
         }, {"bias/vanity"}},
        {"a byte repeated 20 times", [](Maker& m, mpz_t n) {
             // Bytes 16 to 35 from the top: 0x41 each.
             AuditNumber target, run;
             m.random_bits(target.v, 2048);
             mpz_setbit(target.v, 2047);
             for (int bit = 1760; bit < 1920; ++bit)
                 mpz_clrbit(target.v, bit);
             mpz_set_str(run.v, "4141414141414141414141414141414141414141", 16);
             mpz_mul_2exp(run.v, run.v, 1760);
             mpz_add(target.v, target.v, run.v);
             fit_to(m, target.v, n);
         }, {"pattern"}},
        {"a byte repeated 15 times", [](Maker& m, mpz_t n) {
             AuditNumber target;
             m.random_bits(target.v, 2048);
             mpz_setbit(target.v, 2047);
             for (int bit = 0; bit < 120; ++bit)
                 mpz_clrbit(target.v, 1800 + bit);
             // Bits 1800 .. 1919 clear: 15 whole zero bytes, framed by
             // bytes that are not zero.
             mpz_setbit(target.v, 1799);
             mpz_setbit(target.v, 1920);
             fit_to(m, target.v, n);
         }, {}},
        {"chunks of 128 bits holding small numbers", [](Maker& m, mpz_t n) {
             chunk_modulus(m, n, 8, 128, 16, 63);
         }, {"sparse/chunks128"}},
        {"chunks of 32 bits holding small numbers", [](Maker& m, mpz_t n) {
             chunk_modulus(m, n, 16, 32, 64, 255);
         }, {"sparse/chunks32"}},
        {"sparse without a pattern", [](Maker& m, mpz_t n) {
             m.biased(n, 2048, 0.28);
             without_small_factors(n);
         }, {"sparse"}},
        {"sparse but for a small factor", [](Maker& m, mpz_t n) {
             chunk_modulus(m, n, 8, 128, 16, 63);
             mpz_mul_ui(n, n, 3);
         }, {"smallfactors/corrupt"}},
        {"sparse, too small to tell", [](Maker& m, mpz_t n) {
             m.biased(n, 480, 0.25);
             without_small_factors(n);
         }, {}},
    };
    return table;
}

class Structure : public testing::TestWithParam<size_t> {};

TEST_P(Structure, FindsHowEachModulusWasMade)
{
    const Row& row = rows()[GetParam()];
    Maker maker(3000 + GetParam());
    AuditNumber n, e;
    row.make(maker, n.v);
    mpz_set_ui(e.v, 65537);
    AuditChecker checker;
    std::vector<AuditFinding> findings;
    checker.check({n.v, e.v}, &findings);
    std::set<std::string> names = audit_test::finding_names(findings);
    std::erase_if(names, [](const std::string& name) { return name.rfind("keysize/", 0) == 0; });
    EXPECT_EQ(names, row.expected) << row.name << ": " << audit_test::hex(n.v);
    for (const AuditFinding& f : findings) {
        if (f.check == "keysize")
            continue;
        EXPECT_EQ(f.severity, f.subtest == "vanity" ? AuditSeverity::Warning : AuditSeverity::Vulnerable) << row.name;
        EXPECT_FALSE(f.detail.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Moduli, Structure, testing::Range(size_t{0}, rows().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name = rows()[info.param].name;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// The vanity modulus keeps what was chosen, so the finding is about it.
TEST(Structure, AVanityModulusKeepsItsChosenHalf)
{
    Maker maker(11);
    AuditNumber target, n, top, chosen;
    for (int i = 0; i < 128; ++i) {
        mpz_mul_2exp(target.v, target.v, 8);
        mpz_add_ui(target.v, target.v, i % 2 == 0 ? 0xf7 : 0x7f);
    }
    mpz_mul_2exp(target.v, target.v, 1024);
    fit_to(maker, target.v, n.v);
    mpz_tdiv_q_2exp(top.v, n.v, 1536);
    mpz_tdiv_q_2exp(chosen.v, target.v, 1536);
    EXPECT_EQ(mpz_cmp(top.v, chosen.v), 0);
}

// Fresh keys, made as any key is made: not one finding but the size
// warning, and none from the shared checks, the shipped lists of known
// primes included.
TEST(Structure, NoFalseAlarmOnFreshKeys)
{
    std::vector<AuditNumber> moduli;
    AuditChecker checker;
    for (const auto& [bits, count] : {std::pair<uint32_t, size_t>{1024, 300}, {2048, 150}}) {
        Maker maker(bits);
        for (size_t i = 0; i < count; ++i) {
            Key key;
            audit_test::two_prime_key(maker, key, bits, i % 10 == 0);
            const AuditKeyValues values{key.n.v, key.e.v, key.is_private ? key.d.v : nullptr,
                                        key.is_private ? key.p.v : nullptr, key.is_private ? key.q.v : nullptr};
            std::vector<AuditFinding> findings;
            checker.check(values, &findings);
            const std::set<std::string> expected =
                bits < 2048 ? std::set<std::string>{"keysize/small"} : std::set<std::string>{};
            EXPECT_EQ(audit_test::finding_names(findings), expected) << bits << " bits, key " << i;
            moduli.push_back(std::move(key.n));
        }
    }
    std::vector<KnownPrimes> lists;
    std::string failed;
    ASSERT_EQ(known_primes_read_dir(MORVIK_BINARY_DIR "/data/known-primes", &lists, &failed), 1) << failed;
    std::vector<std::vector<AuditFinding>> findings;
    ASSERT_EQ(audit_shared(moduli, lists, BatchGcdOptions{}, &findings), 1);
    for (size_t i = 0; i < findings.size(); ++i)
        EXPECT_TRUE(findings[i].empty()) << i;
}

// Past AUDIT_FULL_CHECK_BITS only the checks in linear time: a random
// modulus of the reader's largest size, and one larger still (as a
// certificate may hold), give nothing but the size warning whatever the
// mode, and a sparse one is still found sparse.
TEST(Structure, ModuliBeyondTheFullChecksGetTheLinearOnes)
{
    Maker maker(12);
    AuditNumber n, e;
    mpz_set_ui(e.v, 65537);
    for (const uint32_t bits : {65536u, 100000u}) {
        maker.random_bits(n.v, bits);
        mpz_setbit(n.v, bits - 1);
        mpz_setbit(n.v, 0);
        for (const bool deep : {false, true}) {
            AuditChecker checker;
            std::vector<AuditFinding> findings;
            checker.check({n.v, e.v, nullptr, nullptr, nullptr, false, deep}, &findings);
            EXPECT_EQ(audit_test::finding_names(findings), std::set<std::string>{"keysize/unusual"}) << bits;
            EXPECT_EQ(findings[0].severity, AuditSeverity::Warning);
        }
        maker.biased(n.v, bits, 0.3);
        while (audit_tiny_factor(n.v))
            mpz_add_ui(n.v, n.v, 2);
        AuditChecker checker;
        std::vector<AuditFinding> findings;
        checker.check({n.v, e.v}, &findings);
        EXPECT_EQ(audit_test::finding_names(findings), (std::set<std::string>{"keysize/unusual", "sparse"})) << bits;
    }
    // At the limit itself every check runs: the small factors of an even
    // modulus; the prime test of their cofactor, an exponentiation of that
    // size (a second), only in the deep mode.
    maker.random_bits(n.v, AUDIT_FULL_CHECK_BITS);
    mpz_setbit(n.v, AUDIT_FULL_CHECK_BITS - 1);
    mpz_clrbit(n.v, 0);
    for (const bool deep : {false, true}) {
        AuditChecker checker;
        std::vector<AuditFinding> findings;
        checker.check({n.v, e.v, nullptr, nullptr, nullptr, false, deep}, &findings);
        EXPECT_EQ(audit_test::finding_names(findings),
                  (std::set<std::string>{"invalid/n-even", deep ? "smallfactors/corrupt" : "smallfactors"}));
    }
}

TEST(Structure, TinyFactorsByWordDivisions)
{
    AuditNumber n;
    Maker maker(13);
    for (const unsigned long prime : {2ul, 3ul, 23ul, 29ul, 43ul, 47ul, 53ul}) {
        maker.prime(n.v, 700);
        mpz_mul_ui(n.v, n.v, prime);
        EXPECT_TRUE(audit_tiny_factor(n.v)) << prime;
    }
    for (const unsigned long prime : {59ul, 65521ul}) {
        maker.prime(n.v, 700);
        mpz_mul_ui(n.v, n.v, prime);
        EXPECT_FALSE(audit_tiny_factor(n.v)) << prime;
    }
}

}  // namespace
