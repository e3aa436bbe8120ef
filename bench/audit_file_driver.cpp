// A whole audit of a file of moduli (one hexadecimal modulus a line, as
// `morvik -a --moduli` reads), timed as the library runs it, beside the
// stand-in for the 2012 reference program on the same file; and the files
// the comparison runs on. bench/audit_bench.sh runs it under /usr/bin/time
// for the peak memory.
//
//   audit_file_driver make FILE COUNT BITS [PLANTED [SEED]]
//       seeded moduli (moduli_generator.h) with PLANTED shared primes
//   audit_file_driver share FILE COUNT BITS
//       COUNT moduli that all share one prime
//   audit_file_driver ours FILE [THREADS [MAX_MEMORY_MIB]]
//       read (audit_read_moduli), per-key checks in the default mode
//       (audit_check_keys), shared primes with the shipped lists of known
//       primes (audit_shared), within MAX_MEMORY_MIB for the whole run,
//       the moduli included (0 or none: half the machine, as the tool)
//   audit_file_driver shared FILE [THREADS [MAX_MEMORY_MIB]]
//       the same without the per-key checks
//   audit_file_driver reference FILE [THREADS]
//       read, then the stand-in's batch GCD (reference_batch_gcd.h)
//
// ours and reference print: moduli flagged groups read_s checks_s
// shared_s wall_s cpu_s, where flagged counts the moduli with a
// vulnerability (ours) or a shared factor (reference), and groups is the
// batch GCD's (1 for the reference). The lists of known primes are read
// from KNOWN_PRIMES (default: data/known-primes of the build tree).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "audit/known_primes.h"
#include "audit/moduli_reader.h"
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

bool write_moduli(const char* path, const std::vector<AuditNumber>& moduli)
{
    FILE* file = std::fopen(path, "w");
    if (file == nullptr)
        return false;
    bool ok = true;
    for (const AuditNumber& n : moduli)
        ok = ok && mpz_out_str(file, 16, n.v) != 0 && std::fputc('\n', file) != EOF;
    return std::fclose(file) == 0 && ok;
}

// count moduli p q_i of `bits` bits, one prime p for all.
std::vector<AuditNumber> sharing_one_prime(size_t count, uint32_t bits)
{
    gmp_randstate_t state;
    gmp_randinit_mt(state);
    gmp_randseed_ui(state, 25);
    AuditNumber p, q;
    mpz_urandomb(p.v, state, bits / 2);
    mpz_setbit(p.v, bits / 2 - 1);
    mpz_nextprime(p.v, p.v);
    std::vector<AuditNumber> moduli(count);
    for (AuditNumber& n : moduli) {
        mpz_urandomb(q.v, state, bits / 2);
        mpz_setbit(q.v, bits / 2 - 1);
        mpz_nextprime(q.v, q.v);
        mpz_mul(n.v, p.v, q.v);
    }
    gmp_randclear(state);
    return moduli;
}

std::string known_primes_dir(const char* program)
{
    if (const char* dir = std::getenv("KNOWN_PRIMES"))
        return dir;
    std::string self(program);
    const size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/../data/known-primes";
}

struct Times {
    double start_wall = wall_seconds(), start_cpu = cpu_seconds(), last = start_wall;
    double lap()
    {
        const double now = wall_seconds(), elapsed = now - last;
        last = now;
        return elapsed;
    }
};

int run_ours(const char* program, const char* path, uint32_t threads, uint64_t max_memory, bool per_key)
{
    std::vector<KnownPrimes> lists;
    std::string failed;
    if (!known_primes_read_dir(known_primes_dir(program).c_str(), &lists, &failed) || lists.empty()) {
        std::fprintf(stderr, "cannot read the known primes in %s\n", known_primes_dir(program).c_str());
        return 1;
    }
    Times times;
    const int fd = ::open(path, O_RDONLY);
    ModuliList list;
    if (fd < 0 || !audit_read_moduli(fd, UINT64_MAX, &list) || !list.errors.empty()) {
        std::perror(path);
        return 1;
    }
    ::close(fd);
    const double read_s = times.lap();
    uint64_t bits = 0;
    for (const AuditNumber& n : list.moduli)
        bits += mpz_sizeinbase(n.v, 2);
    // The shared checks first: the findings of the per-key checks (one a key
    // at least, for the size) would otherwise sit in memory through the
    // batch GCD's peak.
    std::vector<std::vector<AuditFinding>> findings;
    BatchGcdOptions options;
    options.threads = threads;
    const uint64_t limit = max_memory != 0 ? max_memory : audit_default_max_memory();
    const uint64_t held = audit_moduli_bytes(list.moduli.size(), bits) + list.lines.capacity() * 8;
    options.max_memory = limit > held ? limit - held : 1;
    std::vector<mpz_srcptr> members;
    for (const AuditNumber& n : list.moduli)
        members.push_back(n.v);
    const uint32_t groups = batch_gcd_groups(members, options);
    members = {};
    if (!audit_shared(list.moduli, lists, options, &findings)) {
        std::perror("audit_shared");
        return 1;
    }
    const double shared_s = times.lap();
    if (per_key) {
        std::vector<AuditKeyValues> values(list.moduli.size());
        for (size_t i = 0; i < values.size(); ++i)
            values[i].n = list.moduli[i].v;
        audit_check_keys(values, threads, &findings);
    }
    const double checks_s = times.lap();
    size_t flagged = 0;
    for (const std::vector<AuditFinding>& f : findings)
        flagged += audit_vulnerable(f) ? 1 : 0;
    std::printf("%zu %zu %u %.2f %.2f %.2f %.2f %.2f\n", list.moduli.size(), flagged, groups, read_s, checks_s,
                shared_s, wall_seconds() - times.start_wall, cpu_seconds() - times.start_cpu);
    return 0;
}

int run_reference(const char* path, uint32_t threads)
{
    Times times;
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        std::perror(path);
        return 1;
    }
    std::vector<AuditNumber> moduli;
    for (;;) {
        AuditNumber n;
        if (mpz_inp_str(n.v, file, 16) == 0)
            break;
        moduli.push_back(std::move(n));
    }
    std::fclose(file);
    const double read_s = times.lap();
    bench::ReferenceBatchGcd reference(threads != 0 ? threads : worker_usable_processors());
    std::vector<AuditNumber> gcds;
    if (!reference.run(moduli, &gcds)) {
        std::perror("reference batch GCD: temporary files");
        return 1;
    }
    const double shared_s = times.lap();
    size_t flagged = 0;
    for (const AuditNumber& g : gcds)
        flagged += mpz_cmp_ui(g.v, 1) != 0 ? 1 : 0;
    std::printf("%zu %zu 1 %.2f 0.00 %.2f %.2f %.2f\n", moduli.size(), flagged, read_s, shared_s,
                wall_seconds() - times.start_wall, cpu_seconds() - times.start_cpu);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 2 ? argv[1] : "";
    auto number = [&](int i, uint64_t otherwise) { return argc > i ? std::strtoull(argv[i], nullptr, 10) : otherwise; };
    if (mode == "make" && argc >= 5) {
        const bench::Moduli made =
            bench::make_moduli(number(3, 0), static_cast<uint32_t>(number(4, 1024)), number(5, 5), number(6, 1));
        return write_moduli(argv[2], made.moduli) ? 0 : 1;
    }
    if (mode == "share" && argc >= 5)
        return write_moduli(argv[2], sharing_one_prime(number(3, 0), static_cast<uint32_t>(number(4, 1024)))) ? 0 : 1;
    if (mode == "ours" || mode == "shared")
        return run_ours(argv[0], argv[2], static_cast<uint32_t>(number(3, 0)), number(4, 0) << 20, mode == "ours");
    if (mode == "reference")
        return run_reference(argv[2], static_cast<uint32_t>(number(3, 0)));
    std::fprintf(stderr, "usage: %s make|share|ours|shared|reference FILE ...\n", argv[0]);
    return 2;
}
