// The tree above the ranks: its plan gives every node but the root to a
// different rank (never rank 0), and its walk gives each rank the product
// of everything outside its share modulo its root, whatever the ranks'
// sizes (an empty share among them) and the known primes. Run under
// mpirun with the K of tests/CMakeLists.txt, every rank running every test.
#include <gtest/gtest.h>
#include <mpi.h>

#include <gmp.h>

#include <set>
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

TEST(TopTreePlan, EveryInnerNodeHasItsOwnRankAndRankZeroNone)
{
    for (const size_t ranks : {1u, 2u, 3u, 5u, 8u, 13u, 16u, 256u}) {
        SCOPED_TRACE("ranks " + std::to_string(ranks));
        // Uneven shares: rank r holds 1000 + 37 r mod 500 bits.
        std::vector<uint64_t> bits;
        for (size_t r = 0; r < ranks; ++r)
            bits.push_back(1000 + (37 * r) % 500);
        const TopTree tree = top_tree_plan(bits);
        std::set<int> owners;
        size_t inner = 0;
        std::vector<int> leaves;
        for (size_t v = 0; v < tree.nodes.size(); ++v) {
            const TopNode& node = tree.nodes[v];
            if (node.left < 0) {
                EXPECT_EQ(node.hi - node.lo, 1);
                EXPECT_EQ(node.owner, node.lo);
                EXPECT_EQ(tree.leaf[size_t(node.lo)], int(v));
                leaves.push_back(node.lo);
                continue;
            }
            const TopNode& l = tree.nodes[size_t(node.left)];
            const TopNode& r = tree.nodes[size_t(node.right)];
            EXPECT_EQ(l.lo, node.lo);
            EXPECT_EQ(l.hi, r.lo);
            EXPECT_EQ(r.hi, node.hi);
            EXPECT_EQ(l.bits + r.bits, node.bits);
            if (v == 0)
                continue;
            ++inner;
            EXPECT_NE(node.owner, 0);
            EXPECT_TRUE(owners.insert(node.owner).second) << "rank " << node.owner << " holds two nodes";
        }
        EXPECT_EQ(leaves.size(), ranks);
        EXPECT_EQ(inner, ranks >= 2 ? ranks - 2 : 0);
        // A rank's memory for the tree counts the node it holds, which is
        // never less than its own leaf.
        for (size_t r = 0; r < ranks; ++r)
            EXPECT_GE(top_tree_bytes(tree, int(r)), ranks > 1 ? bits[r] / 8 : 0);
    }
}

TEST(TopTreePlan, LargestNodesGoToTheSmallestShares)
{
    // Rank 3's share is the smallest: it holds the largest node.
    const std::vector<uint64_t> bits = {4000, 4000, 4000, 100, 4000, 4000, 4000, 4000};
    const TopTree tree = top_tree_plan(bits);
    int largest = -1;
    for (size_t v = 1; v < tree.nodes.size(); ++v) {
        if (tree.nodes[v].left >= 0 && (largest < 0 || tree.nodes[v].bits > tree.nodes[size_t(largest)].bits))
            largest = int(v);
    }
    ASSERT_GE(largest, 0);
    EXPECT_EQ(tree.nodes[size_t(largest)].owner, 3);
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
