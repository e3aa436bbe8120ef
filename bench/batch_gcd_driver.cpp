// Times the audit's batch GCD over seeded moduli with planted shared primes
// and checks that exactly the planted ones are found; bench/audit_bench.sh
// runs it under /usr/bin/time for the peak memory.
//
//   batch_gcd_driver COUNT BITS [THREADS [MAX_MEMORY_MIB [PLANTED [SEED]]]]
//   batch_gcd_driver --classical COUNT BITS ...
//   batch_gcd_driver --product COUNT BITS ...
//
// Prints: count bits threads groups planted found wrong make_s wall_s cpu_s
//
// With WIPING set in the environment, GMP allocates through the wiping
// functions, as in the tool.
//
// --classical times, for comparison on the same machine, moment and
// threads, the stand-in for the 2012 reference program instead
// (reference_batch_gcd.h: levels through temporary files, the textbook
// remainder tree). --product times the product tree alone, its root
// included (BatchGcdGroup::build): the least work any batch GCD of this
// shape does, against which the rest of a run is held (found and wrong are
// then 0).
//
// With BATCH_TRACE set, each progress report goes to standard error with
// the wall and processor time since the one before: the time of each
// level (or chunk of a level) of the product tree, of the start of the
// descent, of each level of fractions and of the local descents with the
// gcds at the leaves.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "audit/batch_gcd.h"
#include "support/wiping_alloc.h"
#include "moduli_generator.h"
#include "reference_batch_gcd.h"

namespace {

double cpu_seconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The resident and peak resident memory of the process now, in MiB.
void memory_now(double* resident, double* peak)
{
    *resident = *peak = 0;
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        double kib = 0;
        if (std::sscanf(line, "VmRSS: %lf", &kib) == 1)
            *resident = kib / 1024;
        else if (std::sscanf(line, "VmHWM: %lf", &kib) == 1)
            *peak = kib / 1024;
    }
    std::fclose(status);
}

// The wall and processor time of the previous progress report.
struct TraceClock {
    double wall;
    double cpu;
};

// With BATCH_TRACE set: each progress report on standard error, with the
// wall and processor seconds since the previous one (the time of the step
// that ends there: a level, a chunk of one, the start of the descent) and
// the memory resident now and at most.
void trace(void* context, const BatchProgress& progress)
{
    static constexpr const char* names[] = {"product", "gather", "remainder"};
    auto* last = static_cast<TraceClock*>(context);
    const TraceClock now{wall_seconds(), cpu_seconds()};
    double resident = 0, peak = 0;
    memory_now(&resident, &peak);
    std::fprintf(stderr, "%-9s group %u/%u %5.1f%% %.3f s  cpu %.3f s  %.0f MiB (peak %.0f)\n",
                 names[static_cast<int>(progress.phase)], progress.group + 1, progress.groups,
                 100 * progress.done, now.wall - last->wall, now.cpu - last->cpu, resident, peak);
    *last = now;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool classical = argc > 1 && std::string(argv[1]) == "--classical";
    const bool product_only = argc > 1 && std::string(argv[1]) == "--product";
    if (classical || product_only) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s COUNT BITS [THREADS [MAX_MEMORY_MIB [PLANTED [SEED]]]]\n", argv[0]);
        return 2;
    }
    const size_t count = std::strtoull(argv[1], nullptr, 10);
    const auto bits = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    BatchGcdOptions options;
    options.threads = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 0;
    options.max_memory = argc > 4 ? std::strtoull(argv[4], nullptr, 10) << 20 : 0;
    const size_t planted = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 10;
    const uint64_t seed = argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 1;

    if (std::getenv("WIPING") != nullptr)
        mp_set_memory_functions(wiping_allocate, wiping_reallocate, wiping_release);
    const double make_start = wall_seconds();
    const bench::Moduli made = bench::make_moduli(count, bits, planted, seed);
    const double make_s = wall_seconds() - make_start;

    TraceClock last_report{wall_seconds(), cpu_seconds()};
    if (std::getenv("BATCH_TRACE") != nullptr) {
        options.progress = trace;
        options.progress_context = &last_report;
    }
    std::vector<mpz_srcptr> moduli;
    for (const AuditNumber& n : made.moduli)
        moduli.push_back(n.v);
    const uint32_t groups = batch_gcd_groups(moduli, options);
    const double wall0 = wall_seconds(), cpu0 = cpu_seconds();
    std::vector<AuditNumber> gcds;
    if (classical) {
        bench::ReferenceBatchGcd reference(options.threads != 0 ? options.threads : worker_usable_processors());
        if (!reference.run(made.moduli, &gcds)) {
            std::perror("reference batch GCD: temporary files");
            return 1;
        }
    } else if (product_only) {
        BatchGcdGroup group(moduli, options);
        AuditNumber root;
        if (!group.build(root.v)) {
            std::perror("product tree: temporary file");
            return 1;
        }
        const double wall = wall_seconds() - wall0, cpu = cpu_seconds() - cpu0;
        std::printf("%zu %u %u 1 %zu 0 0 %.2f %.2f %.2f\n", count, bits, options.threads, 2 * made.planted.size(),
                    make_s, wall, cpu);
        return 0;
    } else
        batch_gcd(moduli, options, &gcds);
    const double wall = wall_seconds() - wall0, cpu = cpu_seconds() - cpu0;

    std::vector<bool> expected(count, false);
    for (const auto& [i, j] : made.planted)
        expected[i] = expected[j] = true;
    size_t found = 0, wrong = 0;
    for (size_t i = 0; i < count; ++i) {
        const bool shared = mpz_cmp_ui(gcds[i].v, 1) != 0;
        if (shared && expected[i])
            ++found;
        else if (shared != expected[i])
            ++wrong;
    }
    std::printf("%zu %u %u %u %zu %zu %zu %.2f %.2f %.2f\n", count, bits, options.threads, groups,
                2 * made.planted.size(), found, wrong, make_s, wall, cpu);
    return wrong == 0 && found == 2 * made.planted.size() ? 0 : 1;
}
