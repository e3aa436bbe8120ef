// The levels of the run's product tree above the ranks, shared out among
// them, so that the work of a run on K ranks stays about that of one
// process however large K is.
//
// The ranks' shares are the leaves of one binary tree (rank r's leaf is
// the product of its moduli, its root). Each node above them is the
// product of its two children. The root itself is never formed.
//
// Going down, each node v gets Y_v = (P / v) mod v, P the product of every
// modulus of the run and of the known primes: at the root Y is the known
// primes' product, and a child c of v, with sibling s, gets
// Y_c = ((Y_v mod c) s) mod c. A rank's leaf gets the product of every
// modulus outside its share, with the known primes, modulo its root: what
// its own tree then carries down to its moduli.
//
// The work above the leaves is three jobs a node: its product (up), the
// reduction of its parent's Y modulo it, and its own Y from that and its
// sibling. The jobs near the top are the largest of the run, larger than
// a rank's own share's levels, so they are shared out by cost, the
// largest first to the least loaded rank (rank 0, which gathers the
// findings of the whole run, only those of the small nodes near the
// leaves); a rank's own leaf it reduces itself. The top levels so cost what the same levels of one
// process's tree cost, and the busiest rank little more than its share.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <gmp.h>

#include "mpi/comm.h"

struct TopNode {
    int lo = 0, hi = 0;          // the ranks [lo, hi) whose shares lie under it
    int parent = -1;             // -1: the root
    int left = -1, right = -1;   // -1 both: a leaf, rank lo's own root
    int depth = 0;               // 0: the root
    uint64_t bits = 0;           // its size (the sum of its ranks' roots' sizes)
    // The ranks that run its jobs: forming it (and holding it until its
    // own Y is made), reducing its parent's Y modulo it, making its Y (and
    // holding it until its children have reduced it). All rank lo for a
    // leaf.
    int up = 0, reduce = 0, finish = 0;
};

struct TopTree {
    std::vector<TopNode> nodes;  // nodes[0]: the root
    std::vector<int> leaf;       // leaf[r]: rank r's node
    int depth = 0;               // of the deepest leaf
    uint64_t known_bits = 0;     // the size of the root's Y
};

// The tree over ranks whose roots have these sizes in bits, with the
// ranks of every node's jobs; known_bits: the size of the known primes'
// product.
TopTree top_tree_plan(std::span<const uint64_t> root_bits, uint64_t known_bits = 0);

// The estimated processor time of each rank's shared part: its own
// share's tree and descent, its leaf's jobs and the jobs it was given, in
// units of a product of two 10^6-bit numbers: what the plan balances.
std::vector<double> top_tree_loads(const TopTree& tree);

// The most memory rank's part of the tree may take: the nodes it forms
// and holds, what travels to and from its jobs and GMP's working space.
uint64_t top_tree_bytes(const TopTree& tree, int rank);

// Every rank calls both with the size of its own root (the product of its
// moduli, or an estimate of it from their sizes) in bits, and of the known
// primes' product.
uint64_t mpi_top_tree_bytes(const MpiRun& run, uint64_t own_bits, uint64_t known_bits);

// Sets outside to the product of every modulus outside this rank's share
// and of known, modulo own_root (its share's product). Every rank calls it;
// known is the same on all. while_waiting (may be null) is called while
// this rank waits on others.
void mpi_top_tree_outside(const MpiRun& run, mpz_srcptr own_root, mpz_srcptr known, mpz_t outside,
                          const std::function<void()>* while_waiting);
