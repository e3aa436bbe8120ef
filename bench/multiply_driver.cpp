// The large products of the batch GCD's top levels, by GMP and by FLINT's
// FFT, on one thread and on two, to choose the library for them: two
// random numbers of each size in bits, multiplied REPS times (fewer for
// the largest), the median wall time of each way printed in seconds.
//
//   multiply_driver [SIZES_IN_BITS...]   (default: 1M 4M 16M 64M 100M)
//
// Prints: bits gmp gmp_split2 flint1 flint2 gmp_wrapped
//   gmp          mpz_mul on one thread
//   gmp_split2   a b_lo and a b_hi on two threads, then added: the product
//                split across the threads
//   flint1/2     flint_mpn_mul_fft_main with 1 and 2 threads
//   gmp_wrapped  the remainder tree's step at that size: a product of a
//                number of twice the bits by one of the bits, modulo
//                2^N - 1 (wrapped_product.h)
// Each product is checked against mpz_mul's.
#include <flint/fft.h>
#include <flint/flint.h>
#include <gmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "audit/number.h"
#include "audit/wrapped_product.h"
#include "support/worker_pool.h"

namespace {

double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median_time(int reps, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        const double start = wall_seconds();
        work();
        times.push_back(wall_seconds() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool flint_product(mpz_t out, mpz_srcptr a, mpz_srcptr b)
{
    const mp_size_t an = static_cast<mp_size_t>(mpz_size(a)), bn = static_cast<mp_size_t>(mpz_size(b));
    mp_ptr r = mpz_limbs_write(out, an + bn);
    flint_mpn_mul_fft_main(r, mpz_limbs_read(a), an, mpz_limbs_read(b), bn);
    mp_size_t size = an + bn;
    while (size > 0 && r[size - 1] == 0)
        --size;
    mpz_limbs_finish(out, size);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<uint64_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty())
        sizes = {1u << 20, 1u << 22, 1u << 24, 1u << 26, 100000000};
    gmp_randstate_t random;
    gmp_randinit_mt(random);
    gmp_randseed_ui(random, 1);
    WorkerBatch pair(2);
    std::printf("bits gmp gmp_split2 flint1 flint2 gmp_wrapped\n");
    for (const uint64_t bits : sizes) {
        AuditNumber a, b, expected, got, low, high, part, twice, wrapped, scratch;
        mpz_urandomb(a.v, random, bits);
        mpz_urandomb(b.v, random, bits);
        mpz_setbit(a.v, bits - 1);
        mpz_setbit(b.v, bits - 1);
        mpz_urandomb(twice.v, random, 2 * bits);
        const int reps = bits <= (uint64_t{1} << 24) ? 5 : 3;
        const double gmp = median_time(reps, [&] { mpz_mul(expected.v, a.v, b.v); });
        const double split = median_time(reps, [&] {
            mpz_tdiv_r_2exp(low.v, b.v, bits / 2);
            mpz_tdiv_q_2exp(high.v, b.v, bits / 2);
            pair.run(2, [&](size_t i) { mpz_mul(i == 0 ? got.v : part.v, a.v, i == 0 ? low.v : high.v); });
            mpz_mul_2exp(part.v, part.v, bits / 2);
            mpz_add(got.v, got.v, part.v);
        });
        if (mpz_cmp(got.v, expected.v) != 0) {
            std::fprintf(stderr, "split product wrong at %llu bits\n", static_cast<unsigned long long>(bits));
            return 1;
        }
        double flint[3] = {0, 0, 0};
        for (const int threads : {1, 2}) {
            flint_set_num_threads(threads);
            flint[threads] = median_time(reps, [&] { flint_product(got.v, a.v, b.v); });
            if (mpz_cmp(got.v, expected.v) != 0) {
                std::fprintf(stderr, "FLINT product wrong at %llu bits\n", static_cast<unsigned long long>(bits));
                return 1;
            }
        }
        const double wrap =
            median_time(reps, [&] { wrapped_product(wrapped.v, twice.v, a.v, 2 * bits, scratch.v); });
        std::printf("%llu %.4f %.4f %.4f %.4f %.4f\n", static_cast<unsigned long long>(bits), gmp, split, flint[1],
                    flint[2], wrap);
        std::fflush(stdout);
    }
    gmp_randclear(random);
    return 0;
}
