// see top_tree.h
#include "mpi/top_tree.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "audit/number.h"

namespace {

// Each node's messages have their own tags.
constexpr int TAG_BASE = 12000;
enum TagKind {
    CHILD_UP = 0,       // its value, to its parent's forming
    PARENT_Y = 1,       // its parent's Y, to its reduction
    VALUE_TO_REDUCE = 2,
    REDUCED = 3,        // its parent's Y modulo it, to its finishing
    VALUE_TO_FINISH = 4,
    SIBLING = 5,        // its sibling's value, to its finishing
};

int tag_of(int node, TagKind kind)
{
    return TAG_BASE + 8 * node + kind;
}

// The memory of a job while it runs, from the sizes in bytes of what it
// receives and makes: the numbers it receives arrive as bytes and are read
// one at a time; a product is twice its factors' size; a division keeps its
// quotient and remainder beside the number divided.
uint64_t up_bytes(uint64_t node)
{
    return 3 * node;  // the two children, as bytes then numbers, and the product
}

uint64_t reduce_bytes(uint64_t parent_y, uint64_t node)
{
    return parent_y + 3 * node;  // Y, the node, the quotient and the remainder
}

uint64_t finish_bytes(uint64_t reduced, uint64_t sibling, uint64_t node)
{
    return 2 * (reduced + sibling) + 2 * node;  // the product, the node, the quotient, the remainder
}

// The cost model the jobs are shared out by, in units of a product of two
// 10^6-bit numbers. GMP's products of this size grow about as x log x; a
// division of 2x bits by x costs about 2.2 products of x bits; a rank's own
// tree and descent, about 44 products of its share's size (both measured
// with bench/mpi_top_step and bench/mpi_audit_bench.sh, 1024-bit moduli).
constexpr double DIVISION_PRODUCTS = 2.2;
constexpr double SHARE_PRODUCTS = 44.0;

// The largest node (in shares of its own) rank 0 takes a job of: the
// parents of two leaves, with room for shares of slightly different sizes.
constexpr uint64_t RANK_ZERO_SHARES = 3;
// And at most this many, so that what it keeps does not grow with the ranks.
constexpr uint32_t RANK_ZERO_JOBS = 3;

double product_cost(uint64_t a, uint64_t b)
{
    const double large = static_cast<double>(std::max<uint64_t>(std::max(a, b), 2));
    const double small = static_cast<double>(std::max<uint64_t>(std::min(a, b), 2));
    return large / 1e6 * std::log2(small) / std::log2(1e6);
}

// The remainder of a number of `bits` bits modulo one of `modulus` bits.
double division_cost(uint64_t bits, uint64_t modulus)
{
    if (bits <= modulus)
        return product_cost(modulus, 2) * 0.01;
    return DIVISION_PRODUCTS * product_cost(modulus, bits - modulus);
}

bool is_leaf(const TopNode& node)
{
    return node.left < 0;
}

int add_node(TopTree* tree, std::span<const uint64_t> root_bits, int lo, int hi, int parent, int depth)
{
    const int id = static_cast<int>(tree->nodes.size());
    TopNode node;
    node.lo = lo, node.hi = hi, node.parent = parent, node.depth = depth;
    node.up = node.reduce = node.finish = lo;
    node.bits = std::accumulate(root_bits.begin() + lo, root_bits.begin() + hi, uint64_t{0});
    tree->nodes.push_back(node);
    if (hi - lo == 1) {
        tree->leaf[static_cast<size_t>(lo)] = id;
        tree->depth = std::max(tree->depth, depth);
        return id;
    }
    const int mid = lo + (hi - lo) / 2;
    const int left = add_node(tree, root_bits, lo, mid, id, depth + 1);
    const int right = add_node(tree, root_bits, mid, hi, id, depth + 1);
    tree->nodes[static_cast<size_t>(id)].left = left;
    tree->nodes[static_cast<size_t>(id)].right = right;
    return id;
}

int sibling_of(const TopTree& tree, int v)
{
    const TopNode& p = tree.nodes[size_t(tree.nodes[size_t(v)].parent)];
    return p.left == v ? p.right : p.left;
}

// The costs of node v's three jobs (v not the root); the root's Y is the
// known primes' product.
struct JobCosts {
    double up = 0, reduce = 0, finish = 0;
};

JobCosts costs_of(const TopTree& tree, int v)
{
    const TopNode& node = tree.nodes[size_t(v)];
    const TopNode& parent = tree.nodes[size_t(node.parent)];
    const uint64_t sibling = tree.nodes[size_t(sibling_of(tree, v))].bits;
    JobCosts c;
    if (!is_leaf(node))
        c.up = product_cost(tree.nodes[size_t(node.left)].bits, tree.nodes[size_t(node.right)].bits);
    const uint64_t above = node.parent == 0 ? std::max<uint64_t>(tree.known_bits, 1) : parent.bits;
    c.reduce = division_cost(above, node.bits);
    const uint64_t reduced = std::min(above, node.bits);
    c.finish = product_cost(reduced, sibling) + division_cost(reduced + sibling, node.bits);
    return c;
}

// Shares out the jobs of the nodes between the leaves and the root: each,
// largest first, to the rank with the least estimated work so far (its own
// share's, its leaf's jobs, the jobs it was given). Rank 0, which gathers
// the findings of the whole run and holds the key files' keys, takes only
// jobs of nodes no larger than a few shares, so that its memory stays
// about a share's.
void share_out_jobs(TopTree* tree, std::span<const uint64_t> root_bits)
{
    const size_t ranks = root_bits.size();
    std::vector<double> load(ranks, 0.0);
    struct Job {
        double cost;
        uint64_t bits;
        int* rank;
    };
    std::vector<Job> jobs;
    for (size_t v = 1; v < tree->nodes.size(); ++v) {
        TopNode& node = tree->nodes[v];
        const JobCosts c = costs_of(*tree, int(v));
        if (is_leaf(node)) {
            load[size_t(node.lo)] += SHARE_PRODUCTS * product_cost(node.bits, node.bits) + c.reduce + c.finish;
            continue;
        }
        jobs.push_back({c.up, node.bits, &node.up});
        jobs.push_back({c.reduce, node.bits, &node.reduce});
        jobs.push_back({c.finish, node.bits, &node.finish});
    }
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.cost > b.cost; });
    const uint64_t rank_zero_most = RANK_ZERO_SHARES * std::max<uint64_t>(root_bits[0], 1);
    uint32_t rank_zero_jobs = 0;
    for (const Job& job : jobs) {
        const bool zero_may = job.bits <= rank_zero_most && rank_zero_jobs < RANK_ZERO_JOBS;
        size_t least = 1;
        for (size_t r = zero_may ? 0 : 2; r < ranks; ++r) {
            if (r != least && load[r] < load[least])
                least = r;
        }
        *job.rank = int(least);
        load[least] += job.cost;
        rank_zero_jobs += least == 0 ? 1 : 0;
    }
}

std::vector<uint8_t> bytes_of(mpz_srcptr n)
{
    std::vector<uint8_t> bytes;
    mpi_put_number(&bytes, n);
    return bytes;
}

void number_of(const std::vector<uint8_t>& bytes, mpz_t n)
{
    size_t at = 0;
    mpi_get_number(bytes, &at, n);
}

// The messages of one step, this rank's part of them.
class Batch {
public:
    // A number the rank `from` sends to `to` under tag, when this rank is
    // one of them and they differ; get gives it on the sender.
    template <typename Get>
    void route(int me, int from, int to, int tag, Get get)
    {
        if (from == to)
            return;
        if (from == me)
            out_.push_back({to, tag, bytes_of(get())});
        else if (to == me)
            in_[tag] = {from, {}};
    }

    void run(const MpiRun& run, const std::function<void()>* while_waiting)
    {
        std::vector<MpiSend> sends;
        for (const Out& o : out_)
            sends.push_back({o.to, o.tag, o.bytes});
        std::vector<MpiReceive> receives;
        for (auto& [tag, in] : in_)
            receives.push_back({in.from, tag, &in.bytes});
        mpi_transfer(run, sends, receives, while_waiting);
        out_.clear();
    }

    // The number received under tag into n (the bytes released), or, when
    // nothing came under it, the holder's own.
    mpz_srcptr take(int tag, mpz_srcptr own, AuditNumber* n)
    {
        const auto at = in_.find(tag);
        if (at == in_.end())
            return own;
        number_of(at->second.bytes, n->v);
        in_.erase(at);
        return n->v;
    }

private:
    struct Out {
        int to, tag;
        std::vector<uint8_t> bytes;
    };
    struct In {
        int from;
        std::vector<uint8_t> bytes;
    };
    std::vector<Out> out_;
    std::map<int, In> in_;
};

// One rank's walk of the tree: up, forming the nodes it was given, then
// down, level by level, reducing and finishing the Y it was given, until
// its leaf has its own.
class TopWalk {
public:
    TopWalk(const MpiRun& run, const TopTree& tree, mpz_srcptr own_root, mpz_srcptr known,
            const std::function<void()>* while_waiting)
        : run_(run), tree_(tree), own_root_(own_root), known_(known), while_waiting_(while_waiting)
    {
    }

    void up(int depth)
    {
        Batch batch;
        for (const int v : inner_at(depth)) {
            for (const int c : {node(v).left, node(v).right})
                batch.route(me(), node(c).up, node(v).up, tag_of(c, CHILD_UP), [&] { return value(c); });
        }
        batch.run(run_, while_waiting_);
        for (const int v : inner_at(depth)) {
            if (node(v).up != me())
                continue;
            AuditNumber left, right;
            const mpz_srcptr l = batch.take(tag_of(node(v).left, CHILD_UP), held_value(node(v).left), &left);
            const mpz_srcptr r = batch.take(tag_of(node(v).right, CHILD_UP), held_value(node(v).right), &right);
            mpz_mul(values_[v].v, l, r);
        }
    }

    // Each node at this depth: its parent's Y modulo it.
    void reduce(int depth)
    {
        Batch batch;
        for (const int v : at_depth(depth)) {
            const int p = node(v).parent;
            if (p != 0)
                batch.route(me(), node(p).finish, node(v).reduce, tag_of(v, PARENT_Y),
                            [&] { return static_cast<mpz_srcptr>(ys_.at(p).v); });
            batch.route(me(), node(v).up, node(v).reduce, tag_of(v, VALUE_TO_REDUCE), [&] { return value(v); });
        }
        batch.run(run_, while_waiting_);
        for (const int v : at_depth(depth)) {
            if (node(v).reduce != me())
                continue;
            const int p = node(v).parent;
            AuditNumber y, n;
            const mpz_srcptr above = p == 0 ? known_ : batch.take(tag_of(v, PARENT_Y), held_y(p), &y);
            const mpz_srcptr modulus = batch.take(tag_of(v, VALUE_TO_REDUCE), held_value(v), &n);
            mpz_tdiv_r(reduced_[v].v, above, modulus);
        }
        for (const int v : at_depth(depth - 1))
            ys_.erase(v);
    }

    // Each node at this depth: its Y, from its reduced parent's Y and its
    // sibling. The nodes' values are then dropped.
    void finish(int depth, mpz_t outside)
    {
        Batch batch;
        for (const int v : at_depth(depth)) {
            const int s = sibling_of(tree_, v);
            batch.route(me(), node(v).reduce, node(v).finish, tag_of(v, REDUCED),
                        [&] { return static_cast<mpz_srcptr>(reduced_.at(v).v); });
            batch.route(me(), node(v).up, node(v).finish, tag_of(v, VALUE_TO_FINISH), [&] { return value(v); });
            batch.route(me(), node(s).up, node(v).finish, tag_of(v, SIBLING), [&] { return value(s); });
        }
        batch.run(run_, while_waiting_);
        for (const int v : at_depth(depth)) {
            if (node(v).finish != me())
                continue;
            AuditNumber r, n, s, part;
            const mpz_srcptr reduced = batch.take(tag_of(v, REDUCED), held_reduced(v), &r);
            const mpz_srcptr modulus = batch.take(tag_of(v, VALUE_TO_FINISH), held_value(v), &n);
            const mpz_srcptr sibling = batch.take(tag_of(v, SIBLING), held_value(sibling_of(tree_, v)), &s);
            mpz_mul(part.v, reduced, sibling);
            // Only the product and the node are needed from here on.
            r = AuditNumber(), s = AuditNumber();
            reduced_.erase(v);
            mpz_tdiv_r(ys_[v].v, part.v, modulus);
            if (v == tree_.leaf[size_t(me())]) {
                mpz_swap(outside, ys_[v].v);
                ys_.erase(v);
            }
        }
        for (const int v : at_depth(depth)) {
            reduced_.erase(v);
            values_.erase(v);
        }
    }

private:
    int me() const { return run_.rank; }

    const TopNode& node(int v) const { return tree_.nodes[size_t(v)]; }

    std::vector<int> at_depth(int depth) const
    {
        std::vector<int> nodes;
        for (size_t v = 0; v < tree_.nodes.size(); ++v) {
            if (tree_.nodes[v].depth == depth)
                nodes.push_back(static_cast<int>(v));
        }
        return nodes;
    }

    std::vector<int> inner_at(int depth) const
    {
        std::vector<int> nodes;
        for (const int v : at_depth(depth)) {
            if (!is_leaf(node(v)))
                nodes.push_back(v);
        }
        return nodes;
    }

    // A node's value on the rank that formed it (a leaf's: its rank's own
    // root); only called there.
    mpz_srcptr value(int v) const { return is_leaf(node(v)) ? own_root_ : values_.at(v).v; }

    // The same where this rank holds it, else null (it is then received).
    mpz_srcptr held_value(int v) const { return node(v).up == me() ? value(v) : nullptr; }
    mpz_srcptr held_y(int v) const { return node(v).finish == me() ? ys_.at(v).v : nullptr; }
    mpz_srcptr held_reduced(int v) const { return node(v).reduce == me() ? reduced_.at(v).v : nullptr; }

    const MpiRun& run_;
    const TopTree& tree_;
    mpz_srcptr own_root_;
    mpz_srcptr known_;
    const std::function<void()>* while_waiting_;
    std::map<int, AuditNumber> values_;   // the inner nodes this rank formed
    std::map<int, AuditNumber> reduced_;  // the parents' Y it reduced, until finished
    std::map<int, AuditNumber> ys_;       // the Y it made, until the children reduced them
};

std::vector<uint64_t> all_bits(const MpiRun& run, uint64_t own_bits)
{
    std::vector<uint64_t> bits(size_t(run.ranks));
    MPI_Allgather(&own_bits, 1, MPI_UINT64_T, bits.data(), 1, MPI_UINT64_T, run.comm);
    return bits;
}

uint64_t bytes_of_bits(uint64_t bits)
{
    return (bits + 7) / 8;
}

}  // namespace

TopTree top_tree_plan(std::span<const uint64_t> root_bits, uint64_t known_bits)
{
    TopTree tree;
    tree.known_bits = known_bits;
    if (root_bits.empty())
        return tree;
    tree.leaf.resize(root_bits.size());
    add_node(&tree, root_bits, 0, static_cast<int>(root_bits.size()), -1, 0);
    share_out_jobs(&tree, root_bits);
    return tree;
}

std::vector<double> top_tree_loads(const TopTree& tree)
{
    std::vector<double> load(tree.leaf.size(), 0.0);
    for (size_t v = 1; v < tree.nodes.size(); ++v) {
        const TopNode& node = tree.nodes[v];
        const JobCosts c = costs_of(tree, int(v));
        if (!is_leaf(node))
            load[size_t(node.up)] += c.up;
        else
            load[size_t(node.lo)] += SHARE_PRODUCTS * product_cost(node.bits, node.bits);
        load[size_t(node.reduce)] += c.reduce;
        load[size_t(node.finish)] += c.finish;
    }
    return load;
}

uint64_t top_tree_bytes(const TopTree& tree, int rank)
{
    // What the rank keeps from one step to another (the nodes it formed,
    // the Y it reduced and made: one node's size each), and the larger of
    // its largest job while it runs and two copies of the largest number
    // it sends in one step (sent before the step's work, and released).
    // Its own leaf is its share's root, held by the caller.
    uint64_t kept = 0, running = 0, sent = 0;
    for (size_t v = 1; v < tree.nodes.size(); ++v) {
        const TopNode& node = tree.nodes[v];
        const TopNode& parent = tree.nodes[size_t(node.parent)];
        const uint64_t size = bytes_of_bits(node.bits);
        const uint64_t sibling = bytes_of_bits(tree.nodes[size_t(sibling_of(tree, int(v)))].bits);
        const uint64_t parent_y = bytes_of_bits(node.parent == 0 ? tree.known_bits : parent.bits);
        const uint64_t reduced = std::min(std::max<uint64_t>(parent_y, 1), size);
        const bool leaf = is_leaf(node);
        if (node.up == rank && !leaf) {
            kept += size;
            running = std::max(running, up_bytes(size));
        }
        if (node.up == rank || node.reduce == rank || node.finish == rank)
            sent = std::max(sent, 2 * size);
        if (node.reduce == rank) {
            kept += size;
            running = std::max(running, reduce_bytes(parent_y, size));
        }
        if (node.finish == rank) {
            kept += size;
            running = std::max(running, finish_bytes(reduced, sibling, size));
        }
    }
    return kept + std::max(running, sent);
}

uint64_t mpi_top_tree_bytes(const MpiRun& run, uint64_t own_bits, uint64_t known_bits)
{
    return top_tree_bytes(top_tree_plan(all_bits(run, own_bits), known_bits), run.rank);
}

void mpi_top_tree_outside(const MpiRun& run, mpz_srcptr own_root, mpz_srcptr known, mpz_t outside,
                          const std::function<void()>* while_waiting)
{
    const TopTree tree = top_tree_plan(all_bits(run, mpz_sizeinbase(own_root, 2)), mpz_sizeinbase(known, 2));
    if (run.ranks == 1) {
        mpz_tdiv_r(outside, known, own_root);
        return;
    }
    TopWalk walk(run, tree, own_root, known, while_waiting);
    for (int depth = tree.depth - 1; depth >= 1; --depth)
        walk.up(depth);
    for (int depth = 1; depth <= tree.depth; ++depth) {
        walk.reduce(depth);
        walk.finish(depth, outside);
    }
}
