// The cost of one step of morvik-mpi's ring (src/mpi/engine.h): a visiting
// root gathered into a group's outside product modulo the group's root
// (batch_gcd_gather), for roots of the sizes a rank's share has. The plan
// in docs/MPI.md scales these figures.
//
//   mpi_ring_step [BITS ...]   (default 1e6 1e7 1e8)
//
// Prints bits and the median seconds of 3 steps.
#include <gmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audit/batch_gcd.h"
#include "audit/number.h"

int main(int argc, char** argv)
{
    std::vector<unsigned long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty())
        sizes = {1000000, 10000000, 100000000};
    gmp_randstate_t state;
    gmp_randinit_mt(state);
    gmp_randseed_ui(state, 26);
    std::printf("bits\tstep_s\n");
    for (const unsigned long bits : sizes) {
        AuditNumber root, other, gathered;
        mpz_urandomb(root.v, state, bits);
        mpz_setbit(root.v, bits - 1);
        mpz_urandomb(other.v, state, bits);
        mpz_setbit(other.v, bits - 1);
        std::vector<double> times;
        for (int r = 0; r < 3; ++r) {
            mpz_urandomb(gathered.v, state, bits - 1);
            const auto start = std::chrono::steady_clock::now();
            batch_gcd_gather(gathered.v, other.v, root.v);
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        std::printf("%lu\t%.3f\n", bits, times[1]);
    }
    gmp_randclear(state);
    return 0;
}
