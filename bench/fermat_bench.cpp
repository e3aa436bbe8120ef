// The base-2 Fermat test of the prime search: mpz_powm against the
// Montgomery routine of rsa/fermat.h, over the same odd candidates of each
// size. Decides FERMAT_MONTGOMERY_MIN_LIMBS and FERMAT_MONTGOMERY_MAX_LIMBS.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <vector>

#include "rsa/fermat.h"

namespace {

constexpr int kCandidates = 16;

// Fixed odd candidates of the given size with the top bit set.
std::vector<mpz_t> candidates(unsigned long bits)
{
    std::vector<mpz_t> result(kCandidates);
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, bits);
    for (mpz_t& n : result) {
        mpz_init(n);
        mpz_urandomb(n, random, bits);
        mpz_setbit(n, bits - 1);
        mpz_setbit(n, 0);
    }
    gmp_randclear(random);
    return result;
}

void release(std::vector<mpz_t>& numbers)
{
    for (mpz_t& n : numbers)
        mpz_clear(n);
}

void BM_FermatPowm(benchmark::State& state)
{
    std::vector<mpz_t> numbers = candidates(static_cast<unsigned long>(state.range(0)));
    mpz_t power, two;
    mpz_init(power);
    mpz_init_set_ui(two, 2);
    int i = 0;
    for (auto _ : state) {
        mpz_powm(power, two, numbers[i], numbers[i]);
        benchmark::DoNotOptimize(mpz_cmp_ui(power, 2));
        i = (i + 1) % kCandidates;
    }
    mpz_clear(power);
    mpz_clear(two);
    release(numbers);
}

void BM_FermatMontgomery(benchmark::State& state)
{
    std::vector<mpz_t> numbers = candidates(static_cast<unsigned long>(state.range(0)));
    Base2Fermat fermat;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fermat.passes(numbers[i]));
        i = (i + 1) % kCandidates;
    }
    release(numbers);
}

}  // namespace

void sizes(benchmark::internal::Benchmark* b)
{
    for (int bits : {512, 768, 896, 960, 1024, 1536, 2048, 3072, 4096, 4608, 4800, 5120, 6144, 8192, 16384})
        b->Arg(bits);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_FermatPowm)->Apply(sizes);
BENCHMARK(BM_FermatMontgomery)->Apply(sizes);
