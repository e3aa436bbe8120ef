// see plan.h
#include "audit/plan.h"

#include <algorithm>

#include "audit/blocklist.h"

namespace {

// Bytes of bookkeeping per key beside the batch GCD (the sorted entries,
// the distinct moduli and their keys, the batch GCD's answers).
constexpr uint64_t BOOKKEEPING_PER_KEY = 112;

}  // namespace

std::vector<mpz_srcptr> audit_plan_lists(std::span<const KnownPrimes> known, uint64_t largest_bits)
{
    std::vector<mpz_srcptr> lists;
    for (const KnownPrimes& list : known) {
        if (list.bits / 2 < largest_bits && mpz_cmp_ui(list.product.v, 1) > 0)
            lists.push_back(list.product.v);
    }
    return lists;
}

const Blocklist* audit_plan_blocklist(const Blocklist* loaded)
{
    return loaded != nullptr && !loaded->empty() ? loaded : nullptr;
}

uint64_t audit_plan_bookkeeping(uint64_t count)
{
    return BOOKKEEPING_PER_KEY * count;
}

unsigned long long audit_plan_mib(uint64_t bytes)
{
    return (bytes + (1u << 20) - 1) >> 20;
}

AuditPlan audit_plan(const AuditPlanInput& input)
{
    AuditPlan plan;
    // Every modulus as if distinct: what duplicates save is not counted on.
    std::vector<mpz_srcptr> members;
    uint64_t largest = input.largest_bits;
    for (mpz_srcptr n : input.moduli) {
        if (mpz_cmp_ui(n, 1) > 0)
            members.push_back(n);
        if (input.largest_bits == 0)
            largest = std::max<uint64_t>(largest, mpz_sizeinbase(n, 2));
    }
    plan.lists = audit_plan_lists(input.known, largest);
    if (!input.lists_outside)
        members.insert(members.end(), plan.lists.begin(), plan.lists.end());
    plan.blocklist = audit_plan_blocklist(input.blocklist);
    plan.bookkeeping = audit_plan_bookkeeping(input.moduli.size());
    const uint64_t beside = input.held + input.reserve + plan.bookkeeping;
    plan.least = std::max(beside + batch_gcd_least_memory(members, input.search), input.floor);
    if (input.max_memory == 0) {
        plan.groups = 1;
        plan.fits = true;
        return plan;
    }
    if (input.max_memory <= beside) {
        plan.room = false;
        return plan;
    }
    BatchGcdOptions search = input.search;
    search.max_memory = plan.search_memory = input.max_memory - beside;
    plan.groups = batch_gcd_groups(members, search);
    plan.fits = plan.groups != 0 && plan.least <= input.max_memory;
    return plan;
}
