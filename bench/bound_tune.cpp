// Measures what each extra-filter bound costs and saves, for choosing the
// bound per size. For each of POOLS fixed pools (seeded from SEED and the
// pool's index, as keygen_driver's "search" mode does) it finds the prime
// from the pool's first starting point once; then, per bound, it counts the
// Fermat tests the search from that start runs up to the prime (exact, no
// timing noise) and times the filter's passes in processor time. It also
// times the Fermat test and the probabilistic test at this size. The
// search's cost per bound is then tests * fermat + passes, compared pool by
// pool (bench/bound_tune.py does that).
//
//   bound_tune BITS SEED_HEX POOLS BOUND...
//
// Output, one line per pool:
//   pool I distance D survivors S fermat_ms F prime_ms P | B tests T pass_ms M | ...
// and a line "table B build_ms M" per held bound (built once per run).
#include <fcntl.h>
#include <gmp.h>
#include <unistd.h>

#include <string>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "random/randoms.h"
#include "rsa/extra_filter.h"
#include "rsa/fermat.h"
#include "rsa/prime_search.h"
#include "rsa/rsa.h"
#include "rsa/small_sieve.h"

namespace {

double cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

bool seed_pool(RandomState* state, const char* hex, uint8_t index)
{
    uint8_t noise[65];
    size_t count = 0;
    for (; hex[0] != '\0' && hex[1] != '\0' && count < 64; hex += 2) {
        unsigned value = 0;
        if (std::sscanf(hex, "%2x", &value) != 1)
            return false;
        noise[count++] = static_cast<uint8_t>(value);
    }
    if (count == 0)
        return false;
    noise[count++] = index;
    random_clear(state);
    random_add_noise(state, noise, static_cast<uint32_t>(count));
    random_stir(state);
    return true;
}

// Small-sieve survivors and Fermat tests from start up to distance, with
// the filter at this bound; *pass_ms gets the processor time of its passes.
uint32_t count_tests(const mpz_t start, uint32_t bits, uint32_t bound, int32_t distance, uint32_t* survivors,
                     double* pass_ms)
{
    ResidueTable residues;
    residues.fill(start);
    ExtraFilter extra(start, bound, rsa_extra_window_for(bits));
    mpz_t n;
    mpz_init(n);
    uint32_t tests = 0;
    *survivors = 0;
    *pass_ms = 0;
    for (int32_t d = 0; d <= distance; d += 2) {
        const auto ud = static_cast<uint32_t>(d);
        if (residues.divides(ud))
            continue;
        ++*survivors;
        mpz_add_ui(n, start, ud);
        if (extra.active() && !extra.covers(ud)) {
            const double before = thread_cpu_ms();
            extra.begin_pass(ud);
            for (uint32_t chunk = 0; chunk < extra.chunk_count(); ++chunk)
                extra.mark_chunk(chunk);
            *pass_ms += thread_cpu_ms() - before;
        }
        if (!extra.active() || !extra.decides_failure(n, ud))
            ++tests;
    }
    mpz_clear(n);
    return tests;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: bound_tune BITS SEED_HEX POOLS BOUND...\n");
        return 2;
    }
    const auto bits = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const char* seed = argv[2];
    const int pools = std::atoi(argv[3]);
    std::vector<uint32_t> bounds;
    for (int i = 4; i < argc; ++i)
        bounds.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0)));
    for (uint32_t bound : bounds) {
        if (bound != 0 && bound <= EXTRA_HELD_MAX) {
            const double before = cpu_ms();
            for (uint32_t chunk = 0; chunk < HELD_CHUNKS; ++chunk)
                extra_held_chunk(bound, chunk);
            std::printf("table %u build_ms %.3f\n", bound, cpu_ms() - before);
        }
    }
    static RandomState state;
    mpz_t start, prime;
    mpz_inits(start, prime, nullptr);
    PrimeSearchOptions find;  // the search's own choice: threads by affinity
    for (int pool = 0; pool < pools; ++pool) {
        if (!seed_pool(&state, seed, static_cast<uint8_t>(pool))) {
            std::fprintf(stderr, "bound_tune: bad seed\n");
            return 2;
        }
        rsa_random_bits(start, &state, bits);
        mpz_setbit(start, bits - 1);
        mpz_setbit(start, 0);
        // The search's trace goes to /dev/null, the figures to standard output.
        int32_t distance = 0;
        std::fflush(stdout);
        const int saved = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        const int found = rsa_search_prime(prime, start, bits, find, &distance);
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        ::close(null);
        if (!found)
            continue;
        // Time the tests on the prime itself (the test costs the same on
        // any candidate of the size), with the routine the search uses.
        Base2Fermat fermat;
        mpz_t power, two;
        mpz_init(power);
        mpz_init_set_ui(two, 2);
        const int repeats = bits >= 8192 ? 2 : bits >= 4096 ? 5 : 20;
        double before = thread_cpu_ms();
        for (int i = 0; i < repeats; ++i) {
            if (fermat_montgomery_pays(mpz_size(prime)))
                fermat.passes(prime);
            else
                mpz_powm(power, two, prime, prime);
        }
        mpz_clear(power);
        mpz_clear(two);
        const double fermat_ms = (thread_cpu_ms() - before) / repeats;
        before = thread_cpu_ms();
        for (int i = 0; i < repeats; ++i)
            if (mpz_probab_prime_p(prime, 20) == 0)
                std::fprintf(stderr, "bound_tune: not a prime\n");
        const double prime_ms = (thread_cpu_ms() - before) / repeats;
        uint32_t survivors = 0;
        std::printf("pool %d distance %d", pool, distance);
        std::string parts;
        for (uint32_t bound : bounds) {
            double pass_ms = 0;
            const uint32_t tests = count_tests(start, bits, bound, distance, &survivors, &pass_ms);
            char text[96];
            std::snprintf(text, sizeof text, " | %u tests %u pass_ms %.3f", bound, tests, pass_ms);
            parts += text;
        }
        std::printf(" survivors %u fermat_ms %.4f prime_ms %.4f%s\n", survivors, fermat_ms, prime_ms, parts.c_str());
        std::fflush(stdout);
    }
    mpz_clears(start, prime, nullptr);
    random_clear(&state);
    return 0;
}
