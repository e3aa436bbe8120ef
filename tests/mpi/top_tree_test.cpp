// The tree above the ranks: its plan shares out the jobs above the leaves,
// balanced, rank 0 only small ones, and its walk gives each rank the product
// of everything outside its share modulo its root, whatever the ranks'
// sizes (an empty share among them) and the known primes. Run under
// mpirun with the K of tests/CMakeLists.txt, every rank running every test.
#include <gtest/gtest.h>
#include <mpi.h>

#include <gmp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audit/number.h"
#include "mpi/comm.h"
#include "mpi/top_tree.h"

namespace {

MpiRun world()
{
    return mpi_run_of(MPI_COMM_WORLD);
}

TEST(TopTreePlan, JobsAboveTheLeavesAvoidRankZeroAndAreBalanced)
{
    for (const size_t ranks : {1u, 2u, 3u, 5u, 8u, 13u, 16u, 256u}) {
        SCOPED_TRACE("ranks " + std::to_string(ranks));
        // Uneven shares of some 10^7 bits.
        std::vector<uint64_t> bits;
        for (size_t r = 0; r < ranks; ++r)
            bits.push_back(10'000'000 + 370'000 * ((37 * r) % 11));
        const TopTree tree = top_tree_plan(bits);
        size_t leaves = 0;
        for (size_t v = 0; v < tree.nodes.size(); ++v) {
            const TopNode& node = tree.nodes[v];
            if (node.left < 0) {
                ++leaves;
                EXPECT_EQ(node.hi - node.lo, 1);
                EXPECT_EQ(tree.leaf[size_t(node.lo)], int(v));
                for (const int rank : {node.up, node.reduce, node.finish})
                    EXPECT_EQ(rank, node.lo);
                continue;
            }
            const TopNode& l = tree.nodes[size_t(node.left)];
            const TopNode& r = tree.nodes[size_t(node.right)];
            EXPECT_EQ(l.lo, node.lo);
            EXPECT_EQ(l.hi, r.lo);
            EXPECT_EQ(r.hi, node.hi);
            EXPECT_EQ(l.bits + r.bits, node.bits);
            EXPECT_EQ(l.depth, node.depth + 1);
            if (v == 0)
                continue;
            for (const int rank : {node.up, node.reduce, node.finish}) {
                EXPECT_GE(rank, 0);
                EXPECT_LT(size_t(rank), ranks);
                // Rank 0 takes jobs of the nodes near the leaves alone.
                if (rank == 0) {
                    EXPECT_LE(node.bits, 3 * bits[0]);
                }
            }
        }
        EXPECT_EQ(leaves, ranks);
        // Rank 0's part stays a few shares' size, however many ranks.
        if (ranks > 1) {
            const uint64_t largest = *std::max_element(bits.begin(), bits.end());
            EXPECT_GT(top_tree_bytes(tree, 0), bits[0] / 8);
            EXPECT_LE(top_tree_bytes(tree, 0), 30 * largest / 8);
        }
        // No rank has much more work in all than the mean, where no single
        // job outweighs a share (up to some 16 ranks; beyond, the top
        // node's jobs outgrow a rank's share).
        const std::vector<double> loads = top_tree_loads(tree);
        if (ranks >= 8 && ranks <= 16) {
            double most = 0, all = 0;
            for (const double load : loads)
                most = std::max(most, load), all += load;
            EXPECT_LE(most, 1.25 * all / double(ranks));
        }
    }
}

// A rank with a small share is given jobs above the leaves until its
// work is about the others'.
TEST(TopTreePlan, TheSmallestShareIsFilledUpWithJobs)
{
    std::vector<uint64_t> bits(8, 64'000'000);
    bits[3] = 16'000'000;
    const std::vector<double> loads = top_tree_loads(top_tree_plan(bits));
    double all = 0;
    for (const double load : loads)
        all += load;
    EXPECT_GE(loads[3], 0.75 * all / double(loads.size()));
}

// A random number of about `bits` bits, odd, from a state seeded the same on
// every rank.
void random_number(gmp_randstate_t state, unsigned long bits, mpz_t out)
{
    mpz_urandomb(out, state, bits);
    mpz_setbit(out, bits - 1);
    mpz_setbit(out, 0);
}

TEST(TopTreeWalk, EachRankGetsEverythingOutsideItsShareModuloItsRoot)
{
    const MpiRun run = world();
    struct Case {
        const char* name;
        unsigned long known_bits;   // 0: no known primes
        bool empty_share_on_last;   // the last rank's root is 1
        bool uneven;                // roots of very different sizes
    };
    const Case cases[] = {
        {"even shares", 0, false, false},
        {"known primes", 3000, false, false},
        {"a rank with no moduli", 0, true, false},
        {"uneven shares and known primes", 700, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gmp_randstate_t state;
        gmp_randinit_mt(state);
        gmp_randseed_ui(state, 35);
        std::vector<AuditNumber> roots(size_t(run.ranks));
        for (int r = 0; r < run.ranks; ++r) {
            random_number(state, c.uneven ? 200 + 900 * unsigned(r % 3) : 800, roots[size_t(r)].v);
            if (c.empty_share_on_last && r == run.ranks - 1)
                mpz_set_ui(roots[size_t(r)].v, 1);
        }
        AuditNumber known;
        mpz_set_ui(known.v, 1);
        if (c.known_bits != 0)
            random_number(state, c.known_bits, known.v);
        gmp_randclear(state);

        AuditNumber outside, expected;
        mpz_set(expected.v, known.v);
        for (int r = 0; r < run.ranks; ++r) {
            if (r != run.rank)
                mpz_mul(expected.v, expected.v, roots[size_t(r)].v);
        }
        const mpz_srcptr own = roots[size_t(run.rank)].v;
        mpz_tdiv_r(expected.v, expected.v, own);
        mpi_top_tree_outside(run, own, known.v, outside.v, nullptr);
        EXPECT_EQ(mpz_cmp(outside.v, expected.v), 0) << "rank " << run.rank;
    }
}

}  // namespace
