// The cost of the steps of morvik-mpi's tree above the ranks
// (src/mpi/top_tree.h) for a node of a given size: going up, the product of
// its two children; going down, its Y from its parent's (twice its size)
// and its sibling: ((Y mod v) (s mod v)) mod v. The plan in docs/MPI.md
// scales these figures.
//
//   mpi_top_step [BITS ...]   (default 1e6 1e7 1e8)
//
// Prints the node's bits and the median seconds of 3 of each step (one
// thread, GMP's own multiplication, as the ranks run them).
#include <gmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "audit/number.h"

namespace {

void random_bits(gmp_randstate_t state, unsigned long bits, mpz_t out)
{
    mpz_urandomb(out, state, bits);
    mpz_setbit(out, bits - 1);
}

double median_seconds(const std::function<void()>& step)
{
    std::vector<double> times;
    for (int r = 0; r < 3; ++r) {
        const auto start = std::chrono::steady_clock::now();
        step();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<unsigned long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty())
        sizes = {1000000, 10000000, 100000000};
    gmp_randstate_t state;
    gmp_randinit_mt(state);
    gmp_randseed_ui(state, 35);
    std::printf("bits\tup_s\tdown_s\n");
    for (const unsigned long bits : sizes) {
        AuditNumber left, right, node, sibling, parent_y, product;
        random_bits(state, bits / 2, left.v);
        random_bits(state, bits - bits / 2, right.v);
        random_bits(state, bits, node.v);
        random_bits(state, bits, sibling.v);
        random_bits(state, 2 * bits - 1, parent_y.v);
        const double up = median_seconds([&] { mpz_mul(product.v, left.v, right.v); });
        const double down = median_seconds([&] {
            AuditNumber reduced, part, y;
            mpz_tdiv_r(reduced.v, parent_y.v, node.v);
            mpz_tdiv_r(part.v, sibling.v, node.v);
            mpz_mul(part.v, part.v, reduced.v);
            mpz_tdiv_r(y.v, part.v, node.v);
        });
        std::printf("%lu\t%.3f\t%.3f\n", bits, up, down);
    }
    gmp_randclear(state);
    return 0;
}
