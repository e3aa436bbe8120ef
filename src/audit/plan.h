// The decisions of one audit run, made once before it starts: how its
// memory is split between the keys, one piece of their findings, the
// bookkeeping of the shared checks and the batch GCD; how many groups the
// batch GCD cuts the moduli into; which lists of known primes and which
// lists of known-compromised keys take part; and the least memory the run
// works with. morvik -a plans the whole run; each rank of a run spread over
// processes plans its own share, with what the exchange between the ranks
// holds beside it given as a reserve. Both then run what was planned, so
// one process and many decide alike.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <span>
#include <vector>

#include "audit/batch_gcd.h"
#include "audit/known_primes.h"

class Blocklist;

struct AuditPlanInput {
    // The moduli whose search is planned: the whole run's, or one rank's
    // share (moduli below 2 are counted in the bookkeeping, not searched).
    std::span<const mpz_srcptr> moduli;
    // The lists of earlier scans (known_primes.h), where they were read.
    std::span<const KnownPrimes> known;
    // The largest modulus of the whole run in bits, which decides the lists
    // that can divide one; 0: the largest of moduli.
    uint64_t largest_bits = 0;
    // True when the lists' product joins the search as a number gathered
    // beside the trees (a run over ranks) rather than as members of them:
    // it then takes no part in the trees' memory.
    bool lists_outside = false;
    // The lists of known-compromised keys loaded for the run (may be null
    // or empty).
    const Blocklist* blocklist = nullptr;
    // The memory the whole run may take (--max-memory); 0: no limit.
    uint64_t max_memory = 0;
    // What the keys themselves and one piece of their findings hold.
    uint64_t held = 0;
    // What else the run holds beside the search: the roots and outside
    // products a run over ranks exchanges (0 on one process).
    uint64_t reserve = 0;
    // The least memory is at least this much: what reading keys left unread
    // for want of memory would have taken.
    uint64_t floor = 0;
    // Threads and temporary directory of the search (its max_memory is
    // what the plan decides, and is not read).
    BatchGcdOptions search;
};

struct AuditPlan {
    // The products of the lists of known primes that take part.
    std::vector<mpz_srcptr> lists;
    // The lists of known-compromised keys each key is looked up in; null
    // when none were given.
    const Blocklist* blocklist = nullptr;
    // The shared checks' own bookkeeping of the moduli (sorted entries,
    // distinct moduli, the batch GCD's answers).
    uint64_t bookkeeping = 0;
    // What the batch GCD may take (BatchGcdOptions::max_memory; 0: no limit).
    uint64_t search_memory = 0;
    // False when max_memory leaves nothing for the search beside what is
    // held: the search cannot run at all.
    bool room = true;
    // The groups the moduli are cut into; 0 when they do not fit.
    uint32_t groups = 0;
    // The least max_memory with which the run works: held, reserve,
    // bookkeeping and the least the batch GCD takes (or the floor).
    uint64_t least = 0;
    // Whether the run fits in max_memory.
    bool fits = false;
};

AuditPlan audit_plan(const AuditPlanInput& input);

// The least memory in whole MiB, rounded up: the figure messages give.
unsigned long long audit_plan_mib(uint64_t bytes);

// The products of the lists whose primes, of half the size of the moduli
// they were found in, are smaller than a modulus of largest_bits: only
// those can divide one.
std::vector<mpz_srcptr> audit_plan_lists(std::span<const KnownPrimes> known, uint64_t largest_bits);

// The lists of known-compromised keys a run looks its keys up in: null
// when none were loaded, so that no key pays for a lookup in nothing.
const Blocklist* audit_plan_blocklist(const Blocklist* loaded);

// The bookkeeping of the shared checks over count moduli.
uint64_t audit_plan_bookkeeping(uint64_t count);
