// Times the audit's per-key checks over seeded moduli (e = 65537, no small
// factors, no close primes: the checks all run to their end, as for a sound
// key) and prints keys per CPU-second; bench/audit_bench.sh runs it.
// Also times the part of a check that cannot be made cheaper, the base-2
// Fermat test that shows the modulus is composite, on its own.
//
//   audit_checks_driver COUNT BITS [SEED]
//
// Prints: count bits findings keys_per_cpu_s composite_test_us_per_key
#include <ctime>
#include <cstdio>
#include <cstdlib>

#include "audit/audit.h"
#include "moduli_generator.h"
#include "rsa/fermat.h"

namespace {

double cpu_seconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s COUNT BITS [SEED]\n", argv[0]);
        return 2;
    }
    const size_t count = std::strtoull(argv[1], nullptr, 10);
    const auto bits = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    const bench::Moduli made = bench::make_moduli(count, bits, 0, seed);
    AuditNumber e;
    mpz_set_ui(e.v, 65537);

    AuditChecker checker;
    std::vector<AuditFinding> findings;
    size_t found = 0;
    const double start = cpu_seconds();
    for (const AuditNumber& n : made.moduli) {
        findings.clear();
        checker.check({n.v, e.v}, &findings);
        // Warnings of size are expected below 2048 bits; anything else is not.
        found += audit_vulnerable(findings) ? 1 : 0;
    }
    const double cpu = cpu_seconds() - start;

    Base2Fermat fermat;
    const double fermat_start = cpu_seconds();
    size_t passed = 0;
    for (const AuditNumber& n : made.moduli)
        passed += fermat.passes(n.v) ? 1 : 0;
    const double fermat_cpu = cpu_seconds() - fermat_start;

    std::printf("%zu %u %zu %.0f %.1f\n", count, bits, found + passed, static_cast<double>(count) / cpu,
                fermat_cpu / static_cast<double>(count) * 1e6);
    return found + passed == 0 ? 0 : 1;
}
