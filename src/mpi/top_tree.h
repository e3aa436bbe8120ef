// The levels of the run's product tree above the ranks, shared out among
// them, so that the work of a run on K ranks stays about that of one
// process however large K is.
//
// The ranks' shares are the leaves of one binary tree (rank r's leaf is
// the product of its moduli, its root). Each node above them is the
// product of its two children; each is held by one rank, no rank holding
// more than one, the largest nodes by the ranks with the least moduli of
// their own, rank 0 (which has the findings of the whole run to gather)
// none. The root itself is never formed.
//
// Going down, each node v gets Y_v = (P / v) mod v, P the product of every
// modulus of the run and of the known primes: at the root Y is the known
// primes' product, and a child c of v, with sibling s, gets
// Y_c = ((Y_v mod c) (s mod c)) mod c. A rank's leaf gets the product of
// every modulus outside its share, with the known primes, modulo its
// root: what its own tree then carries down to its moduli.
//
// The top levels so cost what the same levels of one process's tree cost,
// spread over the K - 2 ranks that hold a node, instead of the ring's
// K - 1 steps on every rank.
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
    int owner = 0;               // the rank that forms and holds it
    uint64_t bits = 0;           // its size (the sum of its ranks' roots' sizes)
};

struct TopTree {
    std::vector<TopNode> nodes;  // nodes[0]: the root
    std::vector<int> leaf;       // leaf[r]: rank r's node
    int depth = 0;               // of the deepest leaf
};

// The tree over ranks whose roots have these sizes in bits, with each
// node's owner.
TopTree top_tree_plan(std::span<const uint64_t> root_bits);

// The most memory rank's part of the tree takes at once: its node, its
// leaf, what travels to and from them and GMP's working space.
uint64_t top_tree_bytes(const TopTree& tree, int rank);

// Every rank calls both with the size of its own root (the product of its
// moduli, or an estimate of it from their sizes) in bits.
uint64_t mpi_top_tree_bytes(const MpiRun& run, uint64_t own_bits);

// Sets outside to the product of every modulus outside this rank's share
// and of known, modulo own_root (its share's product). Every rank calls it;
// known is the same on all. while_waiting (may be null) is called while
// this rank waits on others.
void mpi_top_tree_outside(const MpiRun& run, mpz_srcptr own_root, mpz_srcptr known, mpz_t outside,
                          const std::function<void()>* while_waiting);
