// Which factors the shared-prime search names, and for which keys: primes
// up to the small-factor bound are never shared primes (the per-key check
// reports them); a fleet mixing every shape shared factors take matches a
// refinement of its pairwise gcds; and a hundred thousand moduli sharing one
// prime, among small factors planted everywhere, come out right.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "audit_keys.h"

using audit_test::Maker;

namespace {

// The factors of key i's sharedprimes findings, and the keys they name.
struct Shares {
    std::set<std::string> factors;
    std::set<uint64_t> others;
    uint64_t others_total = 0;
};

Shares shares_of(const std::vector<AuditFinding>& findings)
{
    Shares s;
    for (const AuditFinding& f : findings) {
        if (f.check != "sharedprimes")
            continue;
        for (const AuditNumber& x : f.factors)
            s.factors.insert(audit_test::hex(x.v));
        s.others.insert(f.others.begin(), f.others.end());
        s.others_total += f.others_total;
    }
    return s;
}

std::vector<std::vector<AuditFinding>> shared_findings(const std::vector<AuditNumber>& moduli)
{
    std::vector<std::vector<AuditFinding>> findings;
    BatchGcdOptions options;
    options.threads = 2;
    EXPECT_EQ(audit_shared(moduli, {}, options, &findings), 1);
    return findings;
}

// x without its primes up to the bound, the plain way.
void strip_small(mpz_t x)
{
    AuditNumber small, g;
    mpz_primorial_ui(small.v, AUDIT_SMALL_FACTOR_BOUND);
    for (mpz_gcd(g.v, x, small.v); mpz_cmp_ui(g.v, 1) != 0; mpz_gcd(g.v, x, small.v))
        mpz_divexact(x, x, g.v);
}

TEST(SharedFactors, PrimesUpToTheBoundAreNotSharedPrimes)
{
    struct Case {
        const char* name;
        unsigned long common;    // what the two moduli share besides large
        bool large;              // a large prime too
        bool reported;           // the small part named as shared
    };
    const Case cases[] = {
        {"3 alone", 3, false, false},
        {"9 alone", 9, false, false},
        {"2 alone (even moduli)", 2, false, false},
        {"65537, the bound itself", 65537, false, false},
        {"65539, the first prime past it", 65539, false, true},
        {"3 and 5 beside a large prime", 15, true, false},
    };
    Maker maker(61);
    AuditNumber large;
    maker.prime(large.v, 128);
    AuditChecker checker;
    for (const Case& c : cases) {
        std::vector<AuditNumber> moduli(2);
        for (AuditNumber& n : moduli) {
            maker.prime(n.v, 256);
            mpz_mul_ui(n.v, n.v, c.common);
            if (c.large)
                mpz_mul(n.v, n.v, large.v);
        }
        const std::vector<std::vector<AuditFinding>> findings = shared_findings(moduli);
        std::set<std::string> expected;
        if (c.large)
            expected.insert(audit_test::hex(large.v));
        if (c.reported) {
            AuditNumber small;
            mpz_set_ui(small.v, c.common);
            expected.insert(audit_test::hex(small.v));
        }
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(shares_of(findings[k]).factors, expected) << c.name << ", key " << k;
            // The per-key check still tells of the small factor (of 2: that
            // the modulus is even).
            std::vector<AuditFinding> own;
            checker.check(AuditKeyValues{.n = moduli[k].v}, &own);
            const bool told = std::any_of(own.begin(), own.end(), [](const AuditFinding& f) {
                return f.check == "smallfactors" || f.subtest == "n-even";
            });
            EXPECT_EQ(told, c.common <= AUDIT_SMALL_FACTOR_BOUND) << c.name;
        }
    }
}

// A fleet of 64-bit primes in every shape sharing takes, small factors
// strewn over it: a cluster of 40 moduli on one prime, pairs, three copies
// of one modulus that is also in the cluster, a modulus bridging the
// cluster and a pair, a triangle (both primes of each shared), a 4 x 4 grid
// (every prime shared four times, both primes of each modulus), a chain,
// and moduli sharing only small primes.
std::vector<AuditNumber> mixed_fleet()
{
    Maker maker(62);
    auto prime = [&] {
        AuditNumber p;
        maker.prime(p.v, 64);
        return p;
    };
    std::vector<AuditNumber> moduli;
    auto add = [&](std::initializer_list<mpz_srcptr> factors, unsigned long small = 1) {
        AuditNumber& n = moduli.emplace_back();
        mpz_set_ui(n.v, small);
        for (mpz_srcptr f : factors)
            mpz_mul(n.v, n.v, f);
    };
    const AuditNumber cluster = prime();
    const unsigned long junk[] = {1, 3, 45, 65537, 3 * 3 * 3 * 7, 1, 1, 11};
    for (size_t i = 0; i < 40; ++i)
        add({cluster.v, prime().v}, junk[i % 8]);
    std::vector<AuditNumber> pair_primes;
    for (size_t k = 0; k < 8; ++k) {
        pair_primes.push_back(prime());
        add({pair_primes.back().v, prime().v}, k % 2 == 0 ? 3 : 1);
        add({pair_primes.back().v, prime().v});
    }
    const AuditNumber own = prime();
    for (int copy = 0; copy < 3; ++copy)
        add({cluster.v, own.v});
    add({cluster.v, pair_primes[0].v});
    const AuditNumber a = prime(), b = prime(), c = prime();
    add({a.v, b.v});
    add({a.v, c.v}, 5);
    add({b.v, c.v});
    std::vector<AuditNumber> rows, columns;
    for (int i = 0; i < 4; ++i) {
        rows.push_back(prime());
        columns.push_back(prime());
    }
    for (const AuditNumber& r : rows) {
        for (const AuditNumber& col : columns)
            add({r.v, col.v});
    }
    std::vector<AuditNumber> links;
    for (int i = 0; i < 7; ++i)
        links.push_back(prime());
    for (size_t i = 0; i + 1 < links.size(); ++i)
        add({links[i].v, links[i + 1].v}, 7);
    for (int i = 0; i < 6; ++i)
        add({prime().v, prime().v}, 3 * 5 * 65537);
    for (int i = 0; i < 20; ++i)
        add({prime().v, prime().v});
    // Shuffled, so that no shape sits in one block of keys.
    for (size_t i = moduli.size(); i > 1; --i)
        std::swap(moduli[i - 1], moduli[maker.between(0, i - 1)]);
    return moduli;
}

// The shared factors by the textbook method: every pairwise gcd less its
// small primes, refined two parts at a time until the parts are coprime.
std::vector<AuditNumber> pairwise_base(const std::vector<AuditNumber>& moduli)
{
    std::vector<AuditNumber> parts;
    AuditNumber g;
    for (size_t i = 0; i < moduli.size(); ++i) {
        for (size_t j = i + 1; j < moduli.size(); ++j) {
            if (mpz_cmp(moduli[i].v, moduli[j].v) == 0)
                continue;
            mpz_gcd(g.v, moduli[i].v, moduli[j].v);
            strip_small(g.v);
            if (mpz_cmp_ui(g.v, 1) != 0)
                parts.emplace_back(g.v);
        }
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < parts.size() && !changed; ++i) {
            for (size_t j = i + 1; j < parts.size() && !changed; ++j) {
                mpz_gcd(g.v, parts[i].v, parts[j].v);
                if (mpz_cmp_ui(g.v, 1) == 0)
                    continue;
                AuditNumber x, y;
                mpz_divexact(x.v, parts[i].v, g.v);
                mpz_divexact(y.v, parts[j].v, g.v);
                parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(j));
                parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
                for (AuditNumber* piece : {&g, &x, &y}) {
                    if (mpz_cmp_ui(piece->v, 1) != 0)
                        parts.emplace_back(piece->v);
                }
                changed = true;
            }
        }
    }
    return parts;
}

TEST(SharedFactors, AMixedFleetAgreesWithPairwiseGcds)
{
    const std::vector<AuditNumber> moduli = mixed_fleet();
    const std::vector<AuditNumber> base = pairwise_base(moduli);
    const std::vector<std::vector<AuditFinding>> findings = shared_findings(moduli);
    ASSERT_EQ(findings.size(), moduli.size());
    size_t flagged = 0;
    for (uint64_t i = 0; i < moduli.size(); ++i) {
        Shares expected;
        for (const AuditNumber& part : base) {
            if (!mpz_divisible_p(moduli[i].v, part.v))
                continue;
            expected.factors.insert(audit_test::hex(part.v));
            for (uint64_t j = 0; j < moduli.size(); ++j) {
                if (mpz_cmp(moduli[i].v, moduli[j].v) != 0 && mpz_divisible_p(moduli[j].v, part.v)) {
                    expected.others.insert(j);
                    ++expected.others_total;
                }
            }
        }
        const Shares got = shares_of(findings[i]);
        EXPECT_EQ(got.factors, expected.factors) << "key " << i;
        EXPECT_EQ(got.others, expected.others) << "key " << i;
        EXPECT_EQ(got.others_total, expected.others_total) << "key " << i;
        flagged += got.factors.empty() ? 0 : 1;
    }
    // Everything but the twenty lone moduli and the six sharing small
    // primes alone.
    EXPECT_EQ(flagged, moduli.size() - 26);
}

// 100 000 moduli of about 1024 bits: one 512-bit prime times twelve
// consecutive primes from 2^42 on (so no two share anything else), every
// third also divisible by 3 and every fifth by 25. Keys 10 and 20 share a
// second prime besides. Each key names the prime and all others, key 10
// and key 20 the second prime and each other, nothing names a small prime,
// and the lists of others are a handful between them all.
TEST(SharedClusters, AHundredThousandModuliSharingOneFactor)
{
    Maker maker(63);
    AuditNumber p, second;
    maker.prime(p.v, 512);
    maker.prime(second.v, 64);
    std::vector<AuditNumber> moduli(100000);
    AuditNumber next;
    mpz_setbit(next.v, 42);
    for (size_t k = 0; k < moduli.size(); ++k) {
        AuditNumber& n = moduli[k];
        mpz_set(n.v, p.v);
        for (int f = 0; f < 12; ++f) {
            mpz_nextprime(next.v, next.v);
            mpz_mul(n.v, n.v, next.v);
        }
        if (k % 3 == 0)
            mpz_mul_ui(n.v, n.v, 3);
        if (k % 5 == 0)
            mpz_mul_ui(n.v, n.v, 25);
        if (k == 10 || k == 20)
            mpz_mul(n.v, n.v, second.v);
    }
    const std::vector<std::vector<AuditFinding>> findings = shared_findings(moduli);
    ASSERT_EQ(findings.size(), moduli.size());
    const std::string shared = audit_test::hex(p.v), pair = audit_test::hex(second.v);
    std::set<const uint64_t*> lists;
    for (uint64_t k = 0; k < moduli.size(); ++k) {
        const bool paired = k == 10 || k == 20;
        ASSERT_EQ(findings[k].size(), paired ? 2u : 1u) << k;
        for (const AuditFinding& f : findings[k]) {
            ASSERT_EQ(f.check, "sharedprimes") << k;
            ASSERT_EQ(f.factors.size(), 1u);
            const std::string factor = audit_test::hex(f.factors[0].v);
            if (factor == shared) {
                EXPECT_EQ(f.others_total, moduli.size() - 1) << k;
                ASSERT_EQ(f.others.size(), AUDIT_MAX_OTHERS) << k;
                EXPECT_EQ(f.others[0], k == 0 ? 1u : 0u) << k;
                lists.insert(f.others.begin());
            } else {
                ASSERT_TRUE(paired) << k;
                EXPECT_EQ(factor, pair) << k;
                ASSERT_EQ(f.others.size(), 1u);
                EXPECT_EQ(f.others[0], k == 10 ? 20u : 10u);
            }
        }
    }
    EXPECT_EQ(lists.size(), AUDIT_MAX_OTHERS + 1);
}

}  // namespace
