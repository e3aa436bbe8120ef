// The batch GCD's tree (scaled remainders, wrapped products, local
// descents, groups) against two computations that share nothing with it:
// the textbook tree (the product carried down as remainders modulo the
// squares of the nodes) and, for moduli without square factors, the lcm of
// the pairwise gcds. The fleets are chosen where the tree can go wrong:
// moduli just below a power of two, whose answers are the moduli
// themselves, leave the rounding at the leaves the least room; mixed sizes
// give siblings of very different precision; shares between moduli far
// apart cross every pair of groups when the memory limit cuts them; and
// a fleet of over a million bits runs on two threads for real.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "audit/batch_gcd.h"
#include "audit_keys.h"

namespace {

using Numbers = std::vector<AuditNumber>;

std::vector<mpz_srcptr> pointers(const Numbers& numbers)
{
    std::vector<mpz_srcptr> out;
    for (const AuditNumber& n : numbers)
        out.push_back(n.v);
    return out;
}

std::vector<std::string> hex_all(const Numbers& numbers)
{
    std::vector<std::string> out;
    for (const AuditNumber& n : numbers)
        out.push_back(audit_test::hex(n.v));
    return out;
}

// gcd(n_i, product of all other members) by the textbook tree: the
// product tree of every member, then R(c) = R(parent) mod c^2 down to
// each leaf n, whose answer is gcd((R(n) / n), n).
std::vector<std::string> textbook_gcds(const Numbers& moduli, const Numbers& extra)
{
    std::vector<Numbers> levels(1);
    for (const Numbers* part : {&moduli, &extra})
        for (const AuditNumber& n : *part)
            levels[0].emplace_back(n.v);
    while (levels.back().size() > 1) {
        const Numbers& below = levels.back();
        Numbers above((below.size() + 1) / 2);
        for (size_t i = 0; i < above.size(); ++i) {
            if (2 * i + 1 < below.size())
                mpz_mul(above[i].v, below[2 * i].v, below[2 * i + 1].v);
            else
                mpz_set(above[i].v, below[2 * i].v);
        }
        levels.push_back(std::move(above));
    }
    Numbers upper(1);
    mpz_set(upper[0].v, levels.back()[0].v);
    AuditNumber square;
    for (size_t l = levels.size() - 1; l-- > 0;) {
        Numbers lower(levels[l].size());
        for (size_t i = 0; i < lower.size(); ++i) {
            mpz_mul(square.v, levels[l][i].v, levels[l][i].v);
            mpz_mod(lower[i].v, upper[i / 2].v, square.v);
        }
        upper = std::move(lower);
    }
    Numbers out(moduli.size());
    for (size_t i = 0; i < moduli.size(); ++i) {
        mpz_divexact(out[i].v, upper[i].v, moduli[i].v);
        mpz_gcd(out[i].v, out[i].v, moduli[i].v);
    }
    return hex_all(out);
}

// The lcm over every other member m of gcd(n_i, m): the same answer when
// no modulus has a square factor.
std::vector<std::string> pairwise_gcds(const Numbers& moduli, const Numbers& extra)
{
    Numbers out(moduli.size());
    AuditNumber g;
    for (size_t i = 0; i < moduli.size(); ++i) {
        mpz_set_ui(out[i].v, 1);
        for (size_t j = 0; j < moduli.size() + extra.size(); ++j) {
            if (j == i)
                continue;
            mpz_gcd(g.v, moduli[i].v, j < moduli.size() ? moduli[j].v : extra[j - moduli.size()].v);
            mpz_lcm(out[i].v, out[i].v, g.v);
        }
    }
    return hex_all(out);
}

// A prime of `bits` bits just below 2^bits, so that products of them are
// as close below a power of two as products get.
void prime_below_power(audit_test::Maker& maker, uint32_t bits, AuditNumber* p)
{
    do {
        maker.random_bits(p->v, bits / 2);
        mpz_neg(p->v, p->v);
        AuditNumber top;
        mpz_setbit(top.v, bits);
        mpz_add(p->v, p->v, top.v);
        mpz_nextprime(p->v, p->v);
    } while (mpz_sizeinbase(p->v, 2) != bits);
}

struct Fleet {
    const char* name;
    Numbers moduli;
    Numbers extra;  // members of the products without an answer of their own
    bool square_free = true;
};

// count moduli p_i p_(i+1), the primes just below 2^bits and the last
// modulus closing the ring: every modulus shares both its primes, so
// every answer is the modulus itself and (P / n) mod n is 0, which a
// fraction rounded down by a unit too many at a leaf turns into n - 1.
Fleet ring_below_power(size_t count, uint32_t bits)
{
    audit_test::Maker maker(count);
    Numbers primes(count);
    for (AuditNumber& p : primes)
        prime_below_power(maker, bits, &p);
    Fleet fleet{"ring just below a power of two", Numbers(count), {}};
    for (size_t i = 0; i < count; ++i)
        mpz_mul(fleet.moduli[i].v, primes[i].v, primes[(i + 1) % count].v);
    return fleet;
}

// Moduli of two random primes; modulus i shares a prime with modulus
// i + count / 2 for the first few, so that the shares cross from the
// first half to the second whatever the groups; a few equal moduli and
// one made of two other moduli's primes.
Fleet far_shares_and_duplicates(size_t count)
{
    audit_test::Maker maker(7);
    Numbers primes(2 * count);
    for (AuditNumber& p : primes)
        maker.prime(p.v, 80);
    Fleet fleet{"shares far apart, duplicates", Numbers(count), {}};
    for (size_t i = 0; i < count; ++i)
        mpz_mul(fleet.moduli[i].v, primes[2 * i].v, primes[2 * i + 1].v);
    for (size_t i = 0; i < count / 8; ++i)
        mpz_mul(fleet.moduli[i + count / 2].v, primes[2 * i].v, primes[2 * (i + count / 2) + 1].v);
    mpz_set(fleet.moduli[count - 1].v, fleet.moduli[3].v);
    mpz_set(fleet.moduli[count - 2].v, fleet.moduli[3].v);
    mpz_mul(fleet.moduli[count / 3].v, primes[2 * 5].v, primes[2 * 9 + 1].v);
    return fleet;
}

// count moduli p q_i with one prime p in all: however the moduli are cut
// into groups, every pair of groups shares it.
Fleet one_prime_everywhere(size_t count)
{
    audit_test::Maker maker(19);
    AuditNumber p;
    maker.prime(p.v, 80);
    Fleet fleet{"one prime in every modulus", Numbers(count), {}};
    for (AuditNumber& n : fleet.moduli) {
        maker.prime(n.v, 80);
        mpz_mul(n.v, n.v, p.v);
    }
    return fleet;
}

// Moduli from 40 to about 740 bits side by side, small primes shared
// with the largest moduli: siblings whose precisions differ the most.
Fleet mixed_sizes(size_t count)
{
    audit_test::Maker maker(11);
    Fleet fleet{"mixed sizes", Numbers(count), {}};
    Numbers small(count);
    for (size_t i = 0; i < count; ++i) {
        const auto bits = static_cast<uint32_t>(20 + (i * 997) % 700);
        AuditNumber q;
        maker.prime(small[i].v, 20);
        maker.prime(q.v, bits);
        mpz_mul(fleet.moduli[i].v, small[i].v, q.v);
    }
    // Each tenth modulus, a large one, takes the small prime of the one
    // after it; the small prime of the first is in the last too.
    for (size_t i = 0; i + 1 < count; i += 10) {
        mpz_divexact(fleet.moduli[i].v, fleet.moduli[i].v, small[i].v);
        mpz_mul(fleet.moduli[i].v, fleet.moduli[i].v, small[i + 1].v);
    }
    mpz_mul(fleet.moduli[count - 1].v, fleet.moduli[count - 1].v, small[1].v);
    // Equal small primes make squares and repeated factors: keep the check
    // to the textbook tree.
    fleet.square_free = false;
    return fleet;
}

// Known primes as extra members: single primes dividing a few moduli, and
// a product of many primes standing for a list, one of them in a modulus.
Fleet known_primes_as_extras(size_t count)
{
    audit_test::Maker maker(13);
    Numbers primes(2 * count + 40);
    for (AuditNumber& p : primes)
        maker.prime(p.v, 64);
    Fleet fleet{"known primes as extra members", Numbers(count), {}};
    for (size_t i = 0; i < count; ++i)
        mpz_mul(fleet.moduli[i].v, primes[2 * i].v, primes[2 * i + 1].v);
    fleet.extra.resize(3);
    mpz_set(fleet.extra[0].v, primes[2 * 4].v);
    mpz_set(fleet.extra[1].v, primes[2 * (count - 1) + 1].v);
    mpz_set_ui(fleet.extra[2].v, 1);
    for (size_t i = 2 * count; i < primes.size(); ++i)
        mpz_mul(fleet.extra[2].v, fleet.extra[2].v, primes[i].v);
    mpz_mul(fleet.extra[2].v, fleet.extra[2].v, primes[2 * 17].v);
    return fleet;
}

// Over a million bits (the size from which the batch GCD takes more than
// one thread): numbers just below 2^2048, odd, not all products of two
// primes, so that many share small factors.
Fleet two_threads_for_real(size_t count)
{
    audit_test::Maker maker(17);
    Fleet fleet{"over a million bits", Numbers(count), {}};
    AuditNumber top;
    mpz_setbit(top.v, 2048);
    for (AuditNumber& n : fleet.moduli) {
        maker.random_bits(n.v, 2000);
        mpz_sub(n.v, top.v, n.v);
        mpz_setbit(n.v, 0);
    }
    fleet.square_free = false;
    return fleet;
}

std::vector<std::string> batch_answers(const Fleet& fleet, const BatchGcdOptions& options)
{
    std::vector<AuditNumber> gcds;
    EXPECT_EQ(batch_gcd_with(pointers(fleet.moduli), pointers(fleet.extra), options, &gcds), 1) << fleet.name;
    return hex_all(gcds);
}

TEST(BatchTree, AgreesWithTheTextbookTreeAndPairwiseGcds)
{
    std::vector<Fleet> fleets;
    fleets.push_back(ring_below_power(257, 512));
    fleets.push_back(ring_below_power(64, 96));
    fleets.push_back(ring_below_power(3, 200));
    fleets.push_back(far_shares_and_duplicates(160));
    fleets.push_back(one_prime_everywhere(150));
    fleets.push_back(mixed_sizes(131));
    fleets.push_back(known_primes_as_extras(75));
    fleets.push_back(two_threads_for_real(530));
    for (const Fleet& fleet : fleets) {
        const std::vector<std::string> expected = textbook_gcds(fleet.moduli, fleet.extra);
        if (fleet.square_free) {
            EXPECT_EQ(pairwise_gcds(fleet.moduli, fleet.extra), expected) << fleet.name;
        }
        size_t shared = 0;
        for (const std::string& g : expected)
            shared += g != "1";
        EXPECT_GT(shared, 2u) << fleet.name << ": the comparison would show little";
        std::vector<mpz_srcptr> members = pointers(fleet.moduli);
        for (const AuditNumber& x : fleet.extra)
            members.push_back(x.v);
        for (const uint32_t threads : {1u, 2u}) {
            BatchGcdOptions options;
            options.threads = threads;
            const uint64_t least = batch_gcd_least_memory(members, options);
            // No limit (one group), a few groups, and the most.
            uint32_t most = 0;
            for (const uint64_t limit : {uint64_t{0}, least * 3, least}) {
                options.max_memory = limit;
                const uint32_t groups = batch_gcd_groups(members, options);
                ASSERT_GE(groups, 1u) << fleet.name;
                most = std::max(most, groups);
                EXPECT_EQ(batch_answers(fleet, options), expected)
                    << fleet.name << ", " << threads << " threads, " << groups << " groups";
            }
            EXPECT_GT(most, 1u) << fleet.name << ": never cut into groups";
        }
    }
}

// The callback is told on the calling thread alone, never goes back, and
// moves inside the levels, not only between them.
TEST(BatchTree, ProgressMovesWithinLevelsOnTheCallingThread)
{
    const Fleet fleet = two_threads_for_real(530);
    struct Seen {
        std::thread::id caller = std::this_thread::get_id();
        std::vector<double> done;
        bool elsewhere = false;
    } seen;
    BatchGcdOptions options;
    options.threads = 2;
    options.progress = [](void* context, const BatchProgress& p) {
        auto* s = static_cast<Seen*>(context);
        s->elsewhere = s->elsewhere || std::this_thread::get_id() != s->caller;
        s->done.push_back(p.done);
    };
    options.progress_context = &seen;
    std::vector<AuditNumber> gcds;
    ASSERT_EQ(batch_gcd(pointers(fleet.moduli), options, &gcds), 1);
    EXPECT_FALSE(seen.elsewhere);
    for (size_t i = 1; i < seen.done.size(); ++i)
        EXPECT_GE(seen.done[i], seen.done[i - 1]) << i;
    EXPECT_DOUBLE_EQ(seen.done.back(), 1.0);
    // 530 leaves make a tree whose build and descent end 10 steps (the
    // cut level and the four above it, the start and the three levels of
    // fractions below it, and the first report): one report a step would
    // be 10.
    EXPECT_GT(seen.done.size(), 30u);
}

}  // namespace
