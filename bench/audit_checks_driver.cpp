// Times the audit's per-key checks over seeded moduli (e = 65537, no small
// factors, no close primes: the checks all run to their end, as for a sound
// key) and prints keys per CPU-second; bench/audit_bench.sh runs it.
// Also times, on the same moduli, the one check the default mode leaves to
// the deep one: the base-2 Fermat test that shows a modulus is composite.
//
//   audit_checks_driver COUNT BITS [SEED] [--deep] [--random]
//
// --deep checks in the deep mode; --random takes random odd numbers of
// BITS bits instead (any size, as a hostile input would be), and leaves the
// Fermat test out.
//
// Prints: count bits vulnerable keys_per_cpu_s ms_per_key composite_test_us_per_key
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

std::vector<AuditNumber> random_moduli(size_t count, uint32_t bits, uint64_t seed)
{
    gmp_randstate_t state;
    gmp_randinit_mt(state);
    gmp_randseed_ui(state, seed);
    std::vector<AuditNumber> moduli(count);
    for (AuditNumber& n : moduli) {
        mpz_urandomb(n.v, state, bits);
        mpz_setbit(n.v, bits - 1);
        mpz_setbit(n.v, 0);
    }
    gmp_randclear(state);
    return moduli;
}

bool has_flag(int argc, char** argv, const char* flag)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0)
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s COUNT BITS [SEED] [--deep] [--random]\n", argv[0]);
        return 2;
    }
    const size_t count = std::strtoull(argv[1], nullptr, 10);
    const auto bits = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const uint64_t seed = argc > 3 && argv[3][0] != '-' ? std::strtoull(argv[3], nullptr, 10) : 1;
    const bool deep = has_flag(argc, argv, "--deep"), random = has_flag(argc, argv, "--random");
    const std::vector<AuditNumber> moduli =
        random ? random_moduli(count, bits, seed) : bench::make_moduli(count, bits, 0, seed).moduli;
    AuditNumber e;
    mpz_set_ui(e.v, 65537);

    // As audit_check_keys takes them, on one thread: blocks of 1024 keys.
    std::vector<AuditKeyValues> keys;
    for (const AuditNumber& n : moduli)
        keys.push_back({n.v, e.v, nullptr, nullptr, nullptr, false, deep});
    std::vector<std::vector<AuditFinding>> findings(keys.size());
    AuditChecker checker;
    const double start = cpu_seconds();
    for (size_t begin = 0; begin < keys.size(); begin += 1024) {
        const size_t count = std::min<size_t>(1024, keys.size() - begin);
        checker.check_all(std::span(keys).subspan(begin, count), std::span(findings).subspan(begin, count));
    }
    const double cpu = cpu_seconds() - start;
    // Warnings of size are expected; anything else is not (random moduli
    // may have small factors).
    size_t found = 0;
    for (const std::vector<AuditFinding>& f : findings)
        found += audit_vulnerable(f) ? 1 : 0;

    double fermat_cpu = 0;
    size_t passed = 0;
    if (!random) {
        Base2Fermat fermat;
        const double fermat_start = cpu_seconds();
        for (const AuditNumber& n : moduli)
            passed += fermat.passes(n.v) ? 1 : 0;
        fermat_cpu = cpu_seconds() - fermat_start;
    }
    const auto n = static_cast<double>(count);
    std::printf("%zu %u %zu %.0f %.4f %.1f\n", count, bits, found + passed, n / cpu, cpu / n * 1e3,
                fermat_cpu / n * 1e6);
    return random || found + passed == 0 ? 0 : 1;
}
