// Shared primes and duplicates across the keys of a run. The batch GCD is
// checked against a direct computation (each modulus against the product
// of all others, reduced modulo it) on a few hundred moduli, whatever the
// threads and however the memory limit cuts the moduli into groups; the
// findings against pairwise gcds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "audit/audit.h"
#include "audit/batch_gcd.h"
#include "audit_keys.h"

using audit_test::Maker;

namespace {

// Moduli of two random 96-bit primes each, with shares planted:
// 10 and 11 share a prime; 20, 21, 22 share one; 30 = p q, 31 = p r and
// 32 = q r (each shares both primes, with different moduli); 40 and 41 are
// the same modulus; 50 is a product of three primes sharing one with 51
// and one with 52.
struct Fleet {
    std::vector<AuditNumber> moduli;

    explicit Fleet(size_t count, unsigned long seed = 1)
    {
        Maker maker(seed);
        std::vector<AuditNumber> primes(2 * count + 8);
        for (AuditNumber& p : primes)
            maker.prime(p.v, 96);
        moduli.resize(count);
        for (size_t i = 0; i < count; ++i)
            mpz_mul(moduli[i].v, primes[2 * i].v, primes[2 * i + 1].v);
        if (count < 60)
            return;
        auto set = [&](size_t i, size_t a, size_t b) { mpz_mul(moduli[i].v, primes[a].v, primes[b].v); };
        set(11, 2 * 10, 2 * 11 + 1);
        set(21, 2 * 20, 2 * 21 + 1);
        set(22, 2 * 20, 2 * 22 + 1);
        set(31, 2 * 30, 2 * 31);      // p r
        set(32, 2 * 30 + 1, 2 * 31);  // q r
        mpz_set(moduli[41].v, moduli[40].v);
        mpz_mul(moduli[50].v, moduli[50].v, primes[2 * count].v);
        set(51, 2 * 50, 2 * 51 + 1);
        set(52, 2 * count, 2 * 52 + 1);
    }

    std::vector<mpz_srcptr> pointers() const
    {
        std::vector<mpz_srcptr> out;
        for (const AuditNumber& n : moduli)
            out.push_back(n.v);
        return out;
    }
};

// gcd(n_i, prod_{j != i} n_j), the product taken modulo n_i as it goes.
std::vector<std::string> direct_gcds(const std::vector<AuditNumber>& moduli)
{
    std::vector<std::string> out;
    AuditNumber acc;
    for (size_t i = 0; i < moduli.size(); ++i) {
        mpz_set_ui(acc.v, 1);
        for (size_t j = 0; j < moduli.size(); ++j) {
            if (j != i) {
                mpz_mul(acc.v, acc.v, moduli[j].v);
                mpz_mod(acc.v, acc.v, moduli[i].v);
            }
        }
        mpz_gcd(acc.v, acc.v, moduli[i].v);
        out.push_back(audit_test::hex(acc.v));
    }
    return out;
}

std::vector<std::string> batch_gcds(const std::vector<mpz_srcptr>& moduli, const BatchGcdOptions& options)
{
    std::vector<AuditNumber> gcds;
    EXPECT_EQ(batch_gcd(moduli, options, &gcds), 1);
    std::vector<std::string> out;
    for (const AuditNumber& g : gcds)
        out.push_back(audit_test::hex(g.v));
    return out;
}

// Limits from none down to the least the moduli need, each a third below
// the one before: every number of groups from one to the most.
std::vector<uint64_t> limits_down_to_least(const std::vector<mpz_srcptr>& moduli, uint32_t threads)
{
    BatchGcdOptions options;
    options.threads = threads;
    const uint64_t least = batch_gcd_least_memory(moduli, options);
    std::vector<uint64_t> limits{0};
    for (uint64_t limit = least * 100; limit > least; limit = limit * 2 / 3)
        limits.push_back(limit);
    limits.push_back(least);
    return limits;
}

TEST(BatchGcd, AgreesWithTheDirectProductOnAFewHundredModuli)
{
    const Fleet fleet(300);
    const std::vector<std::string> expected = direct_gcds(fleet.moduli);
    // The planted shares are in there, so the comparison is not all ones.
    EXPECT_NE(expected[10], "1");
    EXPECT_EQ(expected[30], audit_test::hex(fleet.moduli[30].v));
    const std::vector<mpz_srcptr> moduli = fleet.pointers();
    for (const uint32_t threads : {1u, 2u, 3u}) {
        std::set<uint32_t> seen;
        for (const uint64_t limit : limits_down_to_least(moduli, threads)) {
            BatchGcdOptions options;
            options.threads = threads;
            options.max_memory = limit;
            const uint32_t groups = batch_gcd_groups(moduli, options);
            seen.insert(groups);
            EXPECT_EQ(batch_gcds(moduli, options), expected) << threads << " threads, " << groups << " groups";
        }
        // One group, and at the least memory many (the fewest that fit it).
        EXPECT_EQ(seen.count(1), 1u) << threads;
        EXPECT_GT(*seen.rbegin(), 10u) << threads;
        EXPECT_LE(*seen.rbegin(), BATCH_GCD_MAX_GROUPS) << threads;
    }
}

TEST(BatchGcd, BelowTheLeastMemoryNothingRunsAndTheCallerIsTold)
{
    const Fleet fleet(200);
    const std::vector<mpz_srcptr> moduli = fleet.pointers();
    BatchGcdOptions options;
    options.max_memory = batch_gcd_least_memory(moduli, options) - 1;
    EXPECT_EQ(batch_gcd_groups(moduli, options), 0u);
    std::vector<AuditNumber> gcds;
    errno = 0;
    EXPECT_EQ(batch_gcd(moduli, options, &gcds), 0);
    EXPECT_EQ(errno, ENOMEM);
}

TEST(BatchGcd, SmallListsAndOddShapes)
{
    // Every count up to 70 (odd levels carry a node up; from 33 on, the
    // lowest levels are made again under each kept node), in one group
    // and in as many groups as the least memory takes.
    const Fleet fleet(70);
    for (size_t count = 1; count <= 70; ++count) {
        std::vector<AuditNumber> some;
        for (size_t i = 0; i < count; ++i)
            some.emplace_back(fleet.moduli[i].v);
        // The first and the last share a prime, when there are two.
        if (count >= 2)
            mpz_mul(some[count - 1].v, fleet.moduli[0].v, fleet.moduli[count - 1].v);
        std::vector<mpz_srcptr> pointers;
        for (const AuditNumber& n : some)
            pointers.push_back(n.v);
        BatchGcdOptions options;
        options.threads = 2;
        const std::vector<std::string> expected = direct_gcds(some);
        EXPECT_EQ(batch_gcds(pointers, options), expected) << count << " moduli";
        options.max_memory = batch_gcd_least_memory(pointers, options);
        if (count > 1) {
            EXPECT_EQ(batch_gcds(pointers, options), expected) << count << " moduli, least memory";
        }
    }
}

TEST(BatchGcd, GroupsGrowAsTheLimitShrinksAndProgressEndsAtOne)
{
    const Fleet fleet(200);
    const std::vector<mpz_srcptr> moduli = fleet.pointers();
    uint32_t last = 0;
    for (const uint64_t limit : limits_down_to_least(moduli, 0)) {
        BatchGcdOptions options;
        options.max_memory = limit;
        const uint32_t groups = batch_gcd_groups(moduli, options);
        EXPECT_GE(groups, last);
        last = groups;
        struct Seen {
            std::vector<BatchProgress> reports;
        } seen;
        options.progress = [](void* context, const BatchProgress& p) {
            static_cast<Seen*>(context)->reports.push_back(p);
        };
        options.progress_context = &seen;
        std::vector<AuditNumber> gcds;
        ASSERT_EQ(batch_gcd(moduli, options, &gcds), 1);
        ASSERT_FALSE(seen.reports.empty());
        for (size_t i = 1; i < seen.reports.size(); ++i)
            EXPECT_GE(seen.reports[i].done, seen.reports[i - 1].done);
        EXPECT_NEAR(seen.reports.back().done, 1.0, 1e-9) << groups << " groups";
        EXPECT_EQ(seen.reports.back().phase, BatchPhase::RemainderTree);
        EXPECT_EQ(seen.reports.back().groups, groups);
    }
    EXPECT_GT(last, 10u);
}

// Groups as processes would run them: each builds its tree and root, the
// roots go round and each gathers the others' product modulo its own.
TEST(BatchGcd, GroupsRunOneByOneGiveTheSameAnswers)
{
    const Fleet fleet(150);
    const std::vector<mpz_srcptr> moduli = fleet.pointers();
    const std::vector<std::string> expected = direct_gcds(fleet.moduli);
    for (const size_t groups : {size_t{1}, size_t{2}, size_t{5}}) {
        BatchGcdOptions options;
        options.threads = 2;
        std::vector<std::unique_ptr<BatchGcdGroup>> parts;
        std::vector<AuditNumber> roots(groups);
        for (size_t g = 0; g < groups; ++g) {
            const size_t begin = moduli.size() * g / groups, end = moduli.size() * (g + 1) / groups;
            parts.push_back(std::make_unique<BatchGcdGroup>(
                std::span<const mpz_srcptr>(moduli).subspan(begin, end - begin), options));
            ASSERT_EQ(parts[g]->build(roots[g].v), 1);
        }
        std::vector<std::string> got;
        for (size_t g = 0; g < groups; ++g) {
            AuditNumber outside;
            mpz_set_ui(outside.v, 1);
            for (size_t other = 1; other < groups; ++other)
                batch_gcd_gather(outside.v, roots[(g + other) % groups].v, roots[g].v);
            std::vector<AuditNumber> gcds;
            ASSERT_EQ(parts[g]->finish(groups == 1 ? nullptr : outside.v, &gcds), 1);
            for (const AuditNumber& x : gcds)
                got.push_back(audit_test::hex(x.v));
        }
        EXPECT_EQ(got, expected) << groups << " groups";
    }
}

// The keys each sharedprimes finding of key i names, and its factors.
struct Shares {
    std::set<uint64_t> others;
    std::set<std::string> factors;
};

Shares shares_of(const std::vector<AuditFinding>& findings)
{
    Shares s;
    for (const AuditFinding& f : findings) {
        if (f.check != "sharedprimes")
            continue;
        EXPECT_EQ(f.severity, AuditSeverity::Vulnerable);
        s.others.insert(f.others.begin(), f.others.end());
        for (const AuditNumber& x : f.factors)
            s.factors.insert(audit_test::hex(x.v));
    }
    return s;
}

TEST(AuditShared, NamesEachSharedFactorAndTheKeysSharingItAsPairwiseGcdsDo)
{
    const Fleet fleet(120);
    std::vector<std::vector<AuditFinding>> findings;
    BatchGcdOptions options;
    options.threads = 2;
    audit_shared(fleet.moduli, {}, options, &findings);
    ASSERT_EQ(findings.size(), fleet.moduli.size());
    AuditNumber g;
    for (uint64_t i = 0; i < fleet.moduli.size(); ++i) {
        Shares expected;
        for (uint64_t j = 0; j < fleet.moduli.size(); ++j) {
            if (j == i || mpz_cmp(fleet.moduli[i].v, fleet.moduli[j].v) == 0)
                continue;
            mpz_gcd(g.v, fleet.moduli[i].v, fleet.moduli[j].v);
            if (mpz_cmp_ui(g.v, 1) != 0) {
                expected.others.insert(j);
                expected.factors.insert(audit_test::hex(g.v));
            }
        }
        const Shares got = shares_of(findings[i]);
        EXPECT_EQ(got.others, expected.others) << "key " << i;
        EXPECT_EQ(got.factors, expected.factors) << "key " << i;
    }
    // The triangle: each of 30, 31, 32 has two findings, one per prime.
    for (const uint64_t i : {30, 31, 32})
        EXPECT_EQ(std::count_if(findings[i].begin(), findings[i].end(),
                                [](const AuditFinding& f) { return f.check == "sharedprimes"; }),
                  2);
}

TEST(AuditShared, DuplicatesAreTheirOwnFindingAndStillShowSharedPrimes)
{
    Fleet fleet(80);
    // 60, 61 and 62 the same modulus, which also has the prime 10 and 11
    // share (and one of its own).
    AuditNumber p, own;
    mpz_gcd(p.v, fleet.moduli[10].v, fleet.moduli[11].v);
    Maker maker(5);
    maker.prime(own.v, 96);
    mpz_mul(fleet.moduli[60].v, p.v, own.v);
    mpz_set(fleet.moduli[61].v, fleet.moduli[60].v);
    mpz_set(fleet.moduli[62].v, fleet.moduli[60].v);
    mpz_set_ui(fleet.moduli[70].v, 1);  // takes no part
    std::vector<std::vector<AuditFinding>> findings;
    audit_shared(fleet.moduli, {}, BatchGcdOptions{}, &findings);

    for (const uint64_t i : {60, 61, 62}) {
        std::set<uint64_t> duplicates;
        for (const AuditFinding& f : findings[i]) {
            if (f.check == "duplicate") {
                duplicates.insert(f.others.begin(), f.others.end());
                EXPECT_EQ(f.severity, AuditSeverity::Warning);
                EXPECT_EQ(f.others_total, 2u);
            }
        }
        std::set<uint64_t> expected{60, 61, 62};
        expected.erase(i);
        EXPECT_EQ(duplicates, expected) << i;
        EXPECT_EQ(shares_of(findings[i]).others, (std::set<uint64_t>{10, 11})) << i;
    }
    // 10 sees all three copies as sharing its prime, and 11.
    EXPECT_EQ(shares_of(findings[10]).others, (std::set<uint64_t>{11, 60, 61, 62}));
    // 40 and 41 are duplicates only.
    ASSERT_EQ(findings[40].size(), 1u);
    EXPECT_EQ(findings[40][0].check, "duplicate");
    EXPECT_TRUE(findings[70].empty());
    EXPECT_TRUE(findings[0].empty());
}

TEST(AuditShared, OneKeyAloneAndNoKeys)
{
    std::vector<std::vector<AuditFinding>> findings;
    audit_shared(std::span<const AuditNumber>(), {}, BatchGcdOptions{}, &findings);
    EXPECT_TRUE(findings.empty());
    const Fleet fleet(1);
    audit_shared(fleet.moduli, {}, BatchGcdOptions{}, &findings);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_TRUE(findings[0].empty());
}

TEST(AuditShared, ListsOfOthersAreCappedButCounted)
{
    // AUDIT_MAX_OTHERS + 10 moduli all sharing one prime.
    Maker maker(9);
    AuditNumber p, q;
    maker.prime(p.v, 96);
    std::vector<AuditNumber> moduli(AUDIT_MAX_OTHERS + 10);
    for (AuditNumber& n : moduli) {
        maker.prime(q.v, 96);
        mpz_mul(n.v, p.v, q.v);
    }
    std::vector<std::vector<AuditFinding>> findings;
    audit_shared(moduli, {}, BatchGcdOptions{}, &findings);
    for (const std::vector<AuditFinding>& f : findings) {
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].others.size(), AUDIT_MAX_OTHERS);
        EXPECT_EQ(f[0].others_total, moduli.size() - 1);
        EXPECT_EQ(audit_test::hex(f[0].factors[0].v), audit_test::hex(p.v));
    }
}

TEST(AuditShared, DefaultMemoryLimitIsAFractionOfTheMachine)
{
    const uint64_t limit = audit_default_max_memory();
    EXPECT_GE(limit, uint64_t{64} << 20);
}

}  // namespace
