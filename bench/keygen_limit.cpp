// Key generation against its own limit. The search walks odd candidates up
// from a random odd starting point of the prime's size; the small-prime
// sieve and the extra filter throw out every candidate with an odd factor
// up to the filter's bound, and each survivor costs one base-2 Fermat test
// until the first prime. That is the least work the search can do: per
// prime, the expected number of Fermat tests of survivors times the cost of
// one test at that size; per key, the two primes' work divided by the
// threads the search runs on. Everything else (the sieve, the filter's
// passes and tables, the probable-prime test of the prime found, the hand-
// over between threads, the self-test, start-up and saving) is measured
// beside it, so that a measured time can be split into the limit and the
// rest.
//
// The model: a starting point N is uniform over the odd numbers of b bits,
// so E[ln N] = (b - 1) ln 2 + (2 ln 2 - 1), and an odd number near N is
// prime with probability 2 / ln N. Primes survive the sieve and filter; an
// odd number does so with probability rho = prod (1 - 1/p) over the odd
// primes p up to the bound. A survivor is then prime with probability
// pi = 2 / (rho ln N), and the tests up to the first prime are geometric
// with mean 1 / pi (the search's start is uniform, and the geometric law
// has no memory). The median of a key's limit comes from the two primes'
// geometric counts together.
//
//   keygen_limit [-o DATA.tsv] [-p] [BITS...]   the table (default 1024 2048 4096 8192 16384)
//   keygen_limit check BITS COUNT [SEED]        the expected Fermat tests beside the tests
//                                               counted from COUNT starting points
//
// -p also times mpz_probab_prime_p on a prime of each size (found by the
// search first: seconds at 4096-bit primes, a minute at 8192). Times are
// processor time of the thread that runs the step, medians of repeats;
// the filter's and the sieve's passes as the search runs them on a start.
#include <fcntl.h>
#include <gmp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "rsa/extra_filter.h"
#include "rsa/fermat.h"
#include "rsa/prime_search.h"
#include "rsa/rsa.h"
#include "rsa/small_sieve.h"

namespace {

double thread_cpu_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Median processor time of step() over repeats that fill about budget_ms
// (at least 3, at most 200).
template <typename Step>
double time_step(double budget_ms, Step step)
{
    std::vector<double> times;
    double spent = 0;
    while (times.size() < 3 || (spent < budget_ms && times.size() < 200)) {
        const double before = thread_cpu_ms();
        step();
        times.push_back(thread_cpu_ms() - before);
        spent += times.back();
    }
    return median(times);
}

// prod (1 - 1/p) over the odd primes p <= limit (at least the small primes).
double survivor_fraction(uint32_t limit)
{
    double product = 1;
    for (uint32_t i = 0; i < SMALL_PRIME_COUNT; ++i)
        product *= 1 - 1.0 / small_primes[i];
    constexpr uint64_t RANGE = 1u << 20;
    std::vector<uint32_t> primes(RANGE / 2);
    for (uint64_t low = FIRST_EXTRA_PRIME; low <= limit; low += RANGE) {
        const uint64_t high = std::min<uint64_t>(low + RANGE, uint64_t{limit} + 1);
        const uint32_t count = extra_primes_between(low, high, primes.data(), static_cast<uint32_t>(primes.size()));
        for (uint32_t i = 0; i < count; ++i)
            product *= 1 - 1.0 / primes[i];
    }
    return product;
}

double mean_log_start(uint32_t bits)
{
    return (bits - 1) * std::log(2.0) + (2 * std::log(2.0) - 1);
}

void random_odd(mpz_t n, gmp_randstate_t random, uint32_t bits)
{
    mpz_urandomb(n, random, bits);
    mpz_setbit(n, bits - 1);
    mpz_setbit(n, 0);
}

// What one prime size costs.
struct PrimeCost {
    uint32_t bound = 0;           // the filter's bound (0: none, the sieve's 8191 stands)
    double expected_tests = 0;    // Fermat tests up to and with the prime
    double fermat_ms = 0;         // one test, the search's routine
    double sieve_ms = 0;          // the small-prime sieve over a search's expected candidates
    double pass_ms = 0;           // one pass of the filter over its window (0: no filter)
    double table_ms = 0;          // making a held bound's primes, once per run
    double prime_test_ms = 0;     // mpz_probab_prime_p(prime, 20), when timed
};

double fermat_cost(uint32_t bits, gmp_randstate_t random)
{
    mpz_t n, scratch;
    mpz_inits(n, scratch, nullptr);
    Base2Fermat fermat;
    const bool montgomery = fermat_montgomery_pays((bits + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS);
    const double ms = time_step(300, [&] {
        random_odd(n, random, bits);
        if (montgomery)
            fermat.passes(n);
        else
            fermat_passes_powm(n, scratch);
    });
    mpz_clears(n, scratch, nullptr);
    return ms;
}

// The sieve as the search runs it: the residues of a start, then brought
// along over the odd candidates a search visits on average.
double sieve_cost(uint32_t bits, gmp_randstate_t random)
{
    mpz_t start;
    mpz_init(start);
    const auto span = static_cast<uint32_t>(mean_log_start(bits));
    const double ms = time_step(200, [&] {
        random_odd(start, random, bits);
        ResidueTable residues;
        residues.fill(start);
        for (uint32_t d = 0; d <= span; d += 2)
            residues.divides(d);
    });
    mpz_clear(start);
    return ms;
}

// One pass of the filter from a fresh start; the held table, if any, is
// made before (table_ms).
double pass_cost(uint32_t bits, uint32_t bound, gmp_randstate_t random, double* table_ms)
{
    *table_ms = 0;
    if (bound == 0)
        return 0;
    if (bound <= EXTRA_HELD_MAX) {
        const double before = thread_cpu_ms();
        for (uint32_t chunk = 0; chunk < HELD_CHUNKS; ++chunk)
            extra_held_chunk(bound, chunk);
        *table_ms = thread_cpu_ms() - before;
    }
    mpz_t start;
    mpz_init(start);
    const double ms = time_step(300, [&] {
        random_odd(start, random, bits);
        ExtraFilter filter(start, bound, rsa_extra_window_for(bits));
        filter.begin_pass(0);
        for (uint32_t chunk = 0; chunk < filter.chunk_count(); ++chunk)
            filter.mark_chunk(chunk);
    });
    mpz_clear(start);
    return ms;
}

// Runs the search with its trace sent to /dev/null.
int quiet_search(mpz_t prime, const mpz_t start, uint32_t bits, const PrimeSearchOptions& options)
{
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    int32_t distance = 0;
    const int found = rsa_search_prime(prime, start, bits, options, &distance);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(null);
    return found;
}

double prime_test_cost(uint32_t bits, gmp_randstate_t random)
{
    mpz_t start, prime;
    mpz_inits(start, prime, nullptr);
    do
        random_odd(start, random, bits);
    while (!quiet_search(prime, start, bits, PrimeSearchOptions{}));
    const double ms = time_step(bits >= 4096 ? 1 : 300, [&] {
        if (mpz_probab_prime_p(prime, 20) == 0)
            std::fprintf(stderr, "keygen_limit: the search gave a composite\n");
    });
    mpz_clears(start, prime, nullptr);
    return ms;
}

PrimeCost prime_cost(uint32_t bits, bool time_prime_test, gmp_randstate_t random)
{
    PrimeCost cost;
    cost.bound = rsa_extra_bound_of(PrimeSearchOptions{}, bits);
    const double rho = survivor_fraction(std::max<uint32_t>(cost.bound, 8191));
    cost.expected_tests = rho * mean_log_start(bits) / 2;
    cost.fermat_ms = fermat_cost(bits, random);
    cost.sieve_ms = sieve_cost(bits, random);
    cost.pass_ms = pass_cost(bits, cost.bound, random, &cost.table_ms);
    if (time_prime_test)
        cost.prime_test_ms = prime_test_cost(bits, random);
    return cost;
}

// Median of (X_p fp + X_q fq) / threads with X geometric of mean tests.
double median_limit(const PrimeCost& p, const PrimeCost& q, uint32_t threads)
{
    const double pp = 1 / p.expected_tests, pq = 1 / q.expected_tests;
    auto cdf = [&](double m) {  // P(X_p fp + X_q fq <= m)
        double sum = 0, weight = pp;
        for (uint64_t i = 1; i * p.fermat_ms + q.fermat_ms <= m; ++i, weight *= 1 - pp) {
            const double k = std::floor((m - static_cast<double>(i) * p.fermat_ms) / q.fermat_ms);
            sum += weight * (1 - std::pow(1 - pq, k));
        }
        return sum;
    };
    double low = 0, high = 40 * (p.expected_tests * p.fermat_ms + q.expected_tests * q.fermat_ms);
    for (int step = 0; step < 60; ++step) {
        const double middle = (low + high) / 2;
        (cdf(middle) < 0.5 ? low : high) = middle;
    }
    return high / threads;
}

// Two encryptions and two decryptions, as the self-test runs them, with
// numbers of the key's sizes (the values do not change the cost).
double self_test_cost(uint32_t bits, gmp_randstate_t random)
{
    RSAPrivateKey key;
    RSAPublicKey public_key;
    mpz_inits(key.n, key.e, key.d, key.u, key.p, key.q, public_key.n, public_key.e, nullptr);
    random_odd(key.p, random, bits / 2);
    random_odd(key.q, random, bits - bits / 2);
    mpz_mul(key.n, key.p, key.q);
    mpz_set_ui(key.e, 37);
    mpz_urandomb(key.d, random, bits);
    mpz_invert(key.u, key.p, key.q);
    key.bits = public_key.bits = bits;
    mpz_set(public_key.n, key.n);
    mpz_set(public_key.e, key.e);
    mpz_t t, a;
    mpz_inits(t, a, nullptr);
    mpz_urandomb(t, random, bits - 1);
    const double ms = time_step(bits >= 8192 ? 1 : 200, [&] {
        rsa_private_decrypt(a, t, &key);
        rsa_public_encrypt(a, a, &public_key);
        rsa_public_encrypt(a, t, &public_key);
        rsa_private_decrypt(a, a, &key);
    });
    mpz_clears(t, a, key.n, key.e, key.d, key.u, key.p, key.q, public_key.n, public_key.e, nullptr);
    return ms;
}

int table(const std::vector<uint32_t>& sizes, bool time_prime_test, const char* data_path)
{
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, 19);
    std::map<uint32_t, PrimeCost> costs;
    FILE* data = data_path != nullptr ? std::fopen(data_path, "w") : nullptr;
    if (data_path != nullptr && data == nullptr) {
        std::perror(data_path);
        return 1;
    }
    if (data != nullptr)
        std::fprintf(data, "bits\tthreads\ttests_p\ttests_q\tfermat_ms_p\tfermat_ms_q\tlimit_mean_ms\t"
                           "limit_median_ms\tlimit_one_ms\tsieve_ms\tpass_ms\ttable_ms\tprime_test_ms\tself_test_ms\n");
    std::printf("%6s %3s | %7s %7s | %9s | %10s %10s %10s | %8s %8s %8s %9s %9s\n", "bits", "thr", "tests p",
                "tests q", "fermat ms", "limit mean", "median", "one thread", "sieve", "pass", "table", "prime test",
                "self-test");
    for (const uint32_t bits : sizes) {
        const uint32_t pbits = bits / 2, qbits = bits - pbits;
        for (const uint32_t b : {pbits, qbits})
            if (!costs.count(b))
                costs[b] = prime_cost(b, time_prime_test, random);
        const PrimeCost& p = costs[pbits];
        const PrimeCost& q = costs[qbits];
        const uint32_t threads = rsa_search_threads(PrimeSearchOptions{}, pbits);
        const double one = p.expected_tests * p.fermat_ms + q.expected_tests * q.fermat_ms;
        const double mean = one / threads;
        const double middle = median_limit(p, q, threads);
        const double self_test = self_test_cost(bits, random);
        // Per key: each search sieves and makes at least one pass; a held
        // table is made once.
        const double sieve = p.sieve_ms + q.sieve_ms, pass = p.pass_ms + q.pass_ms;
        const double prime_test = p.prime_test_ms + q.prime_test_ms;
        std::printf("%6u %3u | %7.1f %7.1f | %9.3f | %10.1f %10.1f %10.1f | %8.2f %8.2f %8.2f %9.2f %9.2f\n", bits,
                    threads, p.expected_tests, q.expected_tests, p.fermat_ms, mean, middle, one, sieve, pass,
                    p.table_ms, prime_test, self_test);
        if (data != nullptr)
            std::fprintf(data, "%u\t%u\t%.2f\t%.2f\t%.4f\t%.4f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\n",
                         bits, threads, p.expected_tests, q.expected_tests, p.fermat_ms, q.fermat_ms, mean, middle,
                         one, sieve, pass, p.table_ms, prime_test, self_test);
        std::fflush(stdout);
    }
    if (data != nullptr)
        std::fclose(data);
    gmp_randclear(random);
    return 0;
}

// Fermat tests the search runs from start up to its first prime, with the
// sieve and filter it uses, on one thread, without the trace.
uint32_t counted_tests(const mpz_t start, uint32_t bits)
{
    ResidueTable residues;
    residues.fill(start);
    ExtraFilter filter(start, rsa_extra_bound_of(PrimeSearchOptions{}, bits), rsa_extra_window_for(bits));
    mpz_t n;
    mpz_init(n);
    uint32_t tests = 0;
    for (uint32_t d = 0;; d += 2) {
        if (residues.divides(d))
            continue;
        mpz_add_ui(n, start, d);
        if (filter.fails_fermat(n, d))
            continue;
        ++tests;
        if (mpz_probab_prime_p(n, 20) != 0)
            break;
    }
    mpz_clear(n);
    return tests;
}

int check(uint32_t bits, int count, unsigned long seed)
{
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, seed);
    mpz_t start;
    mpz_init(start);
    std::vector<double> tests;
    for (int i = 0; i < count; ++i) {
        random_odd(start, random, bits);
        tests.push_back(counted_tests(start, bits));
    }
    mpz_clear(start);
    gmp_randclear(random);
    const uint32_t bound = rsa_extra_bound_of(PrimeSearchOptions{}, bits);
    const double expected = survivor_fraction(std::max<uint32_t>(bound, 8191)) * mean_log_start(bits) / 2;
    double sum = 0;
    for (const double t : tests)
        sum += t;
    const double mean = sum / count;
    double variance = 0;
    for (const double t : tests)
        variance += (t - mean) * (t - mean);
    const double error = std::sqrt(variance / (count - 1) / count);
    // The median of a geometric count of mean m: the least k with
    // 1 - (1 - 1/m)^k >= 1/2.
    const double model_median = std::ceil(std::log(0.5) / std::log(1 - 1 / expected));
    std::printf("%u-bit primes, bound %u, %d starts: tests counted mean %.2f +- %.2f, median %.1f; "
                "model mean %.2f, median %.0f\n",
                bits, bound, count, mean, error, median(tests), expected, model_median);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "check") == 0)
        return check(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]),
                     argc >= 5 ? std::strtoul(argv[4], nullptr, 10) : 1);
    const char* data = nullptr;
    bool time_prime_test = false;
    std::vector<uint32_t> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            data = argv[++i];
        else if (std::strcmp(argv[i], "-p") == 0)
            time_prime_test = true;
        else if (std::strtoul(argv[i], nullptr, 10) >= 64)
            sizes.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
        else {
            std::fprintf(stderr, "usage: keygen_limit [-o DATA.tsv] [-p] [BITS...] | keygen_limit check BITS COUNT "
                                 "[SEED]\n");
            return 2;
        }
    }
    if (sizes.empty())
        sizes = {1024, 2048, 4096, 8192, 16384};
    return table(sizes, time_prime_test, data);
}
