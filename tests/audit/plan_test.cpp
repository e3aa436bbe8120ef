// The plan of a run: its memory split adds up to what the run is given,
// the least it names is the edge between running and being refused, the
// groups it plans are those the search then uses, and only the lists of
// known primes that can divide a modulus take part.
#include "audit/plan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "audit/audit.h"
#include "audit_keys.h"

namespace {

using audit_test::Maker;

// count moduli of two primes of `bits` / 2 bits each.
std::vector<AuditNumber> moduli_of(size_t count, uint32_t bits, uint64_t seed)
{
    Maker make(seed);
    std::vector<AuditNumber> moduli(count);
    AuditNumber p, q;
    for (AuditNumber& n : moduli) {
        make.prime(p.v, bits / 2);
        make.prime(q.v, bits / 2);
        mpz_mul(n.v, p.v, q.v);
    }
    return moduli;
}

std::vector<mpz_srcptr> pointers(const std::vector<AuditNumber>& numbers)
{
    std::vector<mpz_srcptr> out;
    for (const AuditNumber& n : numbers)
        out.push_back(n.v);
    return out;
}

AuditPlanInput input_of(std::span<const mpz_srcptr> moduli, uint64_t max_memory)
{
    AuditPlanInput input;
    input.moduli = moduli;
    input.max_memory = max_memory;
    input.search.threads = 1;
    return input;
}

TEST(AuditPlan, SplitAddsUpAndTheLeastIsTheEdgeOfRunning)
{
    const std::vector<AuditNumber> numbers = moduli_of(600, 256, 3);
    const std::vector<mpz_srcptr> moduli = pointers(numbers);
    struct Case {
        uint64_t held, reserve;
    };
    for (const Case c : {Case{0, 0}, Case{1 << 20, 0}, Case{0, 3 << 20}, Case{123457, 654321}}) {
        AuditPlanInput input = input_of(moduli, 0);
        input.held = c.held;
        input.reserve = c.reserve;
        const AuditPlan unlimited = audit_plan(input);
        EXPECT_TRUE(unlimited.fits);
        EXPECT_EQ(unlimited.groups, 1u);
        EXPECT_EQ(unlimited.search_memory, 0u) << "no limit given, none set";
        EXPECT_GT(unlimited.least, c.held + c.reserve + unlimited.bookkeeping);

        input.max_memory = unlimited.least;
        const AuditPlan at_least = audit_plan(input);
        ASSERT_TRUE(at_least.fits) << c.held << " " << c.reserve;
        EXPECT_GT(at_least.groups, 1u) << "the least memory cuts the moduli into groups";
        EXPECT_EQ(c.held + c.reserve + at_least.bookkeeping + at_least.search_memory, unlimited.least) << "every byte given is accounted for";

        input.max_memory = unlimited.least - 1;
        EXPECT_FALSE(audit_plan(input).fits) << c.held << " " << c.reserve;

        input.max_memory = c.held + c.reserve + unlimited.bookkeeping;
        const AuditPlan no_room = audit_plan(input);
        EXPECT_FALSE(no_room.room);
        EXPECT_FALSE(no_room.fits);
        EXPECT_EQ(no_room.least, unlimited.least) << "the least does not depend on what is given";
    }
}

TEST(AuditPlan, AFloorRaisesTheLeastAndRefusesBelowIt)
{
    const std::vector<AuditNumber> numbers = moduli_of(50, 256, 5);
    const std::vector<mpz_srcptr> moduli = pointers(numbers);
    AuditPlanInput input = input_of(moduli, 0);
    const uint64_t least = audit_plan(input).least;
    input.floor = least + (64 << 20);
    input.max_memory = least + (32 << 20);
    const AuditPlan plan = audit_plan(input);
    EXPECT_EQ(plan.least, input.floor);
    EXPECT_TRUE(plan.room);
    EXPECT_NE(plan.groups, 0u) << "the search itself would fit";
    EXPECT_FALSE(plan.fits) << "but keys left unread need more";
}

// The groups the plan names are those the search cuts the moduli into,
// and the shared checks run under the plan find what an unlimited run finds.
TEST(AuditPlan, TheSearchRunsInThePlannedGroups)
{
    std::vector<AuditNumber> numbers = moduli_of(400, 256, 7);
    mpz_set(numbers[399].v, numbers[0].v);  // a copy: counted by the plan, not searched twice
    Maker make(8);
    AuditNumber shared;
    make.prime(shared.v, 128);
    for (const size_t i : {5, 250}) {
        AuditNumber other;
        make.prime(other.v, 128);
        mpz_mul(numbers[i].v, shared.v, other.v);
    }
    const std::vector<mpz_srcptr> moduli = pointers(numbers);
    AuditPlanInput input = input_of(moduli, 0);
    input.max_memory = audit_plan(input).least;
    const AuditPlan plan = audit_plan(input);
    ASSERT_TRUE(plan.fits);
    ASSERT_GT(plan.groups, 1u);

    uint32_t groups_seen = 0;
    BatchGcdOptions options = input.search;
    options.progress = [](void* context, const BatchProgress& at) { *static_cast<uint32_t*>(context) = at.groups; };
    options.progress_context = &groups_seen;
    std::vector<std::vector<AuditFinding>> planned, whole;
    ASSERT_EQ(audit_shared_planned(moduli, plan, options, &planned), 1);
    EXPECT_LE(groups_seen, plan.groups);
    EXPECT_GE(groups_seen, plan.groups - 1) << "one copy less than planned changes the cut by a group at most";
    ASSERT_EQ(audit_shared(moduli, {}, input.search, &whole), 1);
    ASSERT_EQ(planned.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        ASSERT_EQ(planned[i].size(), whole[i].size()) << i;
        for (size_t f = 0; f < whole[i].size(); ++f)
            EXPECT_EQ(audit_finding_text(planned[i][f]), audit_finding_text(whole[i][f])) << i;
    }
    EXPECT_EQ(planned[5].size(), 1u);
    EXPECT_EQ(planned[0].size(), 1u) << "the copy is a duplicate";
}

TEST(AuditPlan, NoRoomForTheSearchStillReportsDuplicates)
{
    std::vector<AuditNumber> numbers = moduli_of(3, 256, 9);
    mpz_set(numbers[2].v, numbers[0].v);
    const std::vector<mpz_srcptr> moduli = pointers(numbers);
    AuditPlanInput input = input_of(moduli, 1);
    const AuditPlan plan = audit_plan(input);
    ASSERT_FALSE(plan.room);
    std::vector<std::vector<AuditFinding>> findings;
    errno = 0;
    EXPECT_EQ(audit_shared_planned(moduli, plan, input.search, &findings), 0);
    EXPECT_EQ(errno, ENOMEM);
    ASSERT_EQ(findings[0].size(), 1u);
    EXPECT_EQ(findings[0][0].check, "duplicate");
}

// A list takes part when its primes, half the size of the moduli they came
// from, are below the largest modulus of the whole run.
TEST(AuditPlan, ListsThatCanDivideAModulusTakePart)
{
    std::vector<KnownPrimes> known(4);
    const uint32_t sizes[] = {512, 1024, 2048, 4096};
    for (size_t i = 0; i < known.size(); ++i) {
        known[i].bits = sizes[i];
        mpz_set_ui(known[i].product.v, 1000003 + 2 * i);
    }
    mpz_set_ui(known[1].product.v, 1);  // an empty list: nothing to take
    struct Case {
        uint64_t largest;
        size_t taken;  // lists taken (list 1 is empty: never)
    };
    for (const Case c : {Case{256, 0}, Case{257, 1}, Case{1024, 1}, Case{1025, 2}, Case{2048, 2}, Case{2049, 3}}) {
        EXPECT_EQ(audit_plan_lists(known, c.largest).size(), c.taken) << c.largest;
    }
    // The whole run's largest modulus decides, not the one of the share
    // planned: a rank whose moduli are small takes what the run takes.
    const std::vector<AuditNumber> small = moduli_of(4, 256, 11);
    const std::vector<mpz_srcptr> moduli = pointers(small);
    AuditPlanInput input = input_of(moduli, 0);
    input.known = known;
    EXPECT_TRUE(audit_plan(input).lists.empty());
    input.largest_bits = 2048;
    const AuditPlan plan = audit_plan(input);
    ASSERT_EQ(plan.lists.size(), 2u);
    EXPECT_TRUE(plan.lists[0] == known[0].product.v);
}

// Lists that join the trees weigh on the trees' memory; gathered beside
// them (a run over ranks), they do not.
TEST(AuditPlan, ListsGatheredOutsideTheTreesCostTheTreesNothing)
{
    const std::vector<AuditNumber> numbers = moduli_of(64, 1024, 13);
    const std::vector<mpz_srcptr> moduli = pointers(numbers);
    std::vector<KnownPrimes> known(1);
    known[0].bits = 1024;
    mpz_ui_pow_ui(known[0].product.v, 3, 4000000);  // about 6.3 million bits
    AuditPlanInput input = input_of(moduli, 0);
    const uint64_t without = audit_plan(input).least;
    input.known = known;
    const uint64_t inside = audit_plan(input).least;
    input.lists_outside = true;
    const AuditPlan outside = audit_plan(input);
    EXPECT_GT(inside, without + 500000);
    EXPECT_EQ(outside.least, without);
    EXPECT_EQ(outside.lists.size(), 1u);
}

}  // namespace
