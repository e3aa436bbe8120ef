// The coprime base of the values the batch GCD flags, against a plain
// refinement by pairwise gcds on the same values: shapes the shared
// factors take (one prime for many, both primes shared, primes only ever
// shared together, every pair of a pool of primes), and random mixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "audit/coprime_base.h"
#include "audit_keys.h"

using audit_test::Maker;

namespace {

// The natural coprime base by the textbook method: split any two parts
// that share a factor until none do.
std::vector<std::string> pairwise_base(const std::vector<AuditNumber>& values)
{
    std::vector<AuditNumber> parts;
    for (const AuditNumber& v : values)
        parts.emplace_back(v.v);
    AuditNumber g;
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < parts.size() && !changed; ++i) {
            for (size_t j = i + 1; j < parts.size() && !changed; ++j) {
                if (mpz_cmp(parts[i].v, parts[j].v) == 0) {
                    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(j));
                    changed = true;
                    continue;
                }
                mpz_gcd(g.v, parts[i].v, parts[j].v);
                if (mpz_cmp_ui(g.v, 1) == 0)
                    continue;
                AuditNumber a, b;
                mpz_divexact(a.v, parts[i].v, g.v);
                mpz_divexact(b.v, parts[j].v, g.v);
                parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(j));
                parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
                parts.emplace_back(g.v);
                for (AuditNumber* x : {&a, &b}) {
                    if (mpz_cmp_ui(x->v, 1) != 0)
                        parts.push_back(std::move(*x));
                }
                changed = true;
            }
        }
    }
    std::vector<std::string> out;
    for (const AuditNumber& p : parts)
        out.push_back(audit_test::hex(p.v));
    std::sort(out.begin(), out.end());
    return out;
}

// Checks the base of values against the pairwise one, and that each
// value's factors are exactly the parts that divide it.
void check_base(const std::vector<AuditNumber>& values, const std::string& name)
{
    std::vector<mpz_srcptr> pointers;
    for (const AuditNumber& v : values)
        pointers.push_back(v.v);
    BatchGcdOptions options;
    options.threads = 2;
    CoprimeBase base;
    ASSERT_EQ(coprime_base(pointers, options, &base), 1) << name;
    std::vector<std::string> parts;
    for (const AuditNumber& p : base.parts)
        parts.push_back(audit_test::hex(p.v));
    std::vector<std::string> sorted = parts;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, pairwise_base(values)) << name;
    for (size_t i = 1; i < base.parts.size(); ++i)
        EXPECT_LT(mpz_cmp(base.parts[i - 1].v, base.parts[i].v), 0) << name;
    ASSERT_EQ(base.factors.size(), values.size()) << name;
    for (size_t i = 0; i < values.size(); ++i) {
        std::vector<uint32_t> dividing;
        for (uint32_t k = 0; k < base.parts.size(); ++k) {
            if (mpz_divisible_p(values[i].v, base.parts[k].v))
                dividing.push_back(k);
        }
        EXPECT_EQ(base.factors[i], dividing) << name << ", value " << i;
    }
}

std::vector<AuditNumber> primes(Maker& maker, size_t count)
{
    std::vector<AuditNumber> out(count);
    for (AuditNumber& p : out)
        maker.prime(p.v, 64);
    return out;
}

AuditNumber product(std::initializer_list<const AuditNumber*> factors)
{
    AuditNumber x;
    mpz_set_ui(x.v, 1);
    for (const AuditNumber* f : factors)
        mpz_mul(x.v, x.v, f->v);
    return x;
}

struct Case {
    const char* name;
    std::function<std::vector<AuditNumber>(const std::vector<AuditNumber>& p)> values;
};

TEST(CoprimeBase, AgreesWithPairwiseRefinement)
{
    const std::vector<Case> cases = {
        {"one value", [](const auto& p) {
             std::vector<AuditNumber> v;
             v.push_back(product({&p[0], &p[1]}));
             return v;
         }},
        {"the same prime many times", [](const auto& p) {
             std::vector<AuditNumber> v;
             for (int i = 0; i < 50; ++i)
                 v.push_back(product({&p[0]}));
             return v;
         }},
        {"both primes shared (a triangle)", [](const auto& p) {
             std::vector<AuditNumber> v;
             v.push_back(product({&p[0], &p[1]}));
             v.push_back(product({&p[0], &p[2]}));
             v.push_back(product({&p[1], &p[2]}));
             return v;
         }},
        {"two primes only ever together", [](const auto& p) {
             std::vector<AuditNumber> v;
             v.push_back(product({&p[0], &p[1], &p[2]}));
             v.push_back(product({&p[0], &p[1], &p[3]}));
             return v;
         }},
        {"a prime and its square", [](const auto& p) {
             std::vector<AuditNumber> v;
             v.push_back(product({&p[0], &p[0], &p[1]}));
             v.push_back(product({&p[0], &p[2]}));
             return v;
         }},
        {"every pair of twelve primes", [](const auto& p) {
             std::vector<AuditNumber> v;
             for (size_t i = 0; i < 12; ++i) {
                 for (size_t j = i + 1; j < 12; ++j)
                     v.push_back(product({&p[i], &p[j]}));
             }
             return v;
         }},
        {"a 5 x 5 grid (every prime in five values, both of each shared)", [](const auto& p) {
             std::vector<AuditNumber> v;
             for (size_t r = 0; r < 5; ++r) {
                 for (size_t c = 5; c < 10; ++c)
                     v.push_back(product({&p[r], &p[c]}));
             }
             return v;
         }},
        {"a chain, a prime alone and its multiples", [](const auto& p) {
             std::vector<AuditNumber> v;
             for (size_t i = 0; i + 1 < 12; ++i)
                 v.push_back(product({&p[i], &p[i + 1]}));
             v.push_back(product({&p[3]}));
             v.push_back(product({&p[3], &p[20], &p[21]}));
             v.push_back(product({&p[20], &p[21]}));
             return v;
         }},
        {"disjoint triangles", [](const auto& p) {
             std::vector<AuditNumber> v;
             for (size_t t = 0; t + 2 < 30; t += 3) {
                 v.push_back(product({&p[t], &p[t + 1]}));
                 v.push_back(product({&p[t], &p[t + 2]}));
                 v.push_back(product({&p[t + 1], &p[t + 2]}));
             }
             return v;
         }},
    };
    Maker maker(41);
    const std::vector<AuditNumber> pool = primes(maker, 40);
    for (const Case& c : cases)
        check_base(c.values(pool), c.name);
}

TEST(CoprimeBase, RandomProductsOfAPool)
{
    Maker maker(42);
    const std::vector<AuditNumber> pool = primes(maker, 16);
    for (int round = 0; round < 20; ++round) {
        std::vector<AuditNumber> values(static_cast<size_t>(maker.between(1, 25)));
        for (AuditNumber& v : values) {
            mpz_set_ui(v.v, 1);
            for (unsigned long k = maker.between(1, 3); k > 0; --k)
                mpz_mul(v.v, v.v, pool[maker.between(0, pool.size() - 1)].v);
        }
        check_base(values, "round " + std::to_string(round));
    }
}

}  // namespace
