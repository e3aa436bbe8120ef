// see top_tree.h
#include "mpi/top_tree.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "audit/number.h"

namespace {

// Each node's messages have their own tags: its value going up, its Y
// coming down, its sibling's value.
constexpr int TAG_BASE = 12000;
enum TagKind { UP = 0, DOWN = 1, SIBLING = 2 };

int tag_of(int node, TagKind kind)
{
    return TAG_BASE + 3 * node + kind;
}

// What a node holds and receives, a few times its size at most: the
// number travelling (as bytes and as a number), the one it is reduced
// modulo, a product of twice its size, and GMP's working space.
constexpr uint64_t HELD_PER_BYTE = 6;

int add_node(TopTree* tree, std::span<const uint64_t> root_bits, int lo, int hi, int parent, int depth)
{
    const int id = static_cast<int>(tree->nodes.size());
    TopNode node;
    node.lo = lo, node.hi = hi, node.parent = parent, node.depth = depth, node.owner = lo;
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

bool is_leaf(const TopNode& node)
{
    return node.left < 0;
}

// Gives the nodes between the leaves and the root to ranks 1 .. K - 1,
// one each (there are K - 2 of them), the largest to the ranks with the
// smallest shares, so that the busiest rank does little more than its
// share.
void choose_owners(TopTree* tree, std::span<const uint64_t> root_bits)
{
    std::vector<int> inner;
    for (size_t v = 1; v < tree->nodes.size(); ++v) {
        if (!is_leaf(tree->nodes[v]))
            inner.push_back(static_cast<int>(v));
    }
    std::stable_sort(inner.begin(), inner.end(),
                     [&](int a, int b) { return tree->nodes[size_t(a)].bits > tree->nodes[size_t(b)].bits; });
    std::vector<int> ranks(root_bits.size() - 1);
    std::iota(ranks.begin(), ranks.end(), 1);
    std::stable_sort(ranks.begin(), ranks.end(),
                     [&](int a, int b) { return root_bits[size_t(a)] < root_bits[size_t(b)]; });
    for (size_t i = 0; i < inner.size(); ++i)
        tree->nodes[size_t(inner[i])].owner = ranks[i % ranks.size()];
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

// One rank's walk of the tree: up, forming the nodes it holds, then down,
// carrying Y to its leaf.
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
        for (const int v : at_depth(depth)) {
            if (is_leaf(node(v)))
                continue;
            for (const int c : {node(v).left, node(v).right})
                batch.route(run_.rank, node(c).owner, node(v).owner, tag_of(c, UP), [&] { return value(c); });
        }
        batch.run(run_, while_waiting_);
        for (const int v : at_depth(depth)) {
            if (is_leaf(node(v)) || node(v).owner != run_.rank)
                continue;
            AuditNumber left, right;
            batch.take(tag_of(node(v).left, UP), left.v);
            batch.take(tag_of(node(v).right, UP), right.v);
            mpz_mul(values_[v].v, held(node(v).left, left), held(node(v).right, right));
        }
    }

    // Y for the nodes at this depth, from their parents' Y and their
    // siblings; the parents' Y and the nodes' own values are then dropped.
    void down(int depth, mpz_t outside)
    {
        Batch from_parent;
        for (const int v : at_depth(depth)) {
            const int p = node(v).parent;
            if (p != 0)
                from_parent.route(run_.rank, node(p).owner, node(v).owner, tag_of(v, DOWN),
                                  [&] { return static_cast<mpz_srcptr>(ys_[p].v); });
        }
        from_parent.run(run_, while_waiting_);
        std::map<int, AuditNumber> reduced;
        for (const int v : at_depth(depth)) {
            if (node(v).owner != run_.rank)
                continue;
            const int p = node(v).parent;
            AuditNumber received;
            mpz_srcptr above = known_;
            if (p != 0) {
                from_parent.take(tag_of(v, DOWN), received.v);
                above = held_y(p, received);
            }
            mpz_tdiv_r(reduced[v].v, above, value(v));
        }
        for (const int v : at_depth(depth - 1))
            ys_.erase(v);

        Batch from_sibling;
        for (const int v : at_depth(depth)) {
            const int s = sibling(v);
            from_sibling.route(run_.rank, node(s).owner, node(v).owner, tag_of(v, SIBLING),
                               [&] { return value(s); });
        }
        from_sibling.run(run_, while_waiting_);
        for (const int v : at_depth(depth)) {
            if (node(v).owner != run_.rank)
                continue;
            AuditNumber received, part;
            from_sibling.take(tag_of(v, SIBLING), received.v);
            mpz_tdiv_r(part.v, held(sibling(v), received), value(v));
            mpz_clear(received.v), mpz_init(received.v);
            mpz_mul(part.v, part.v, reduced[v].v);
            reduced.erase(v);
            mpz_tdiv_r(ys_[v].v, part.v, value(v));
            if (v == tree_.leaf[size_t(run_.rank)])
                mpz_swap(outside, ys_[v].v);
        }
        for (const int v : at_depth(depth)) {
            if (!is_leaf(node(v)))
                values_.erase(v);
            else
                ys_.erase(v);
        }
    }

private:
    // The messages of one step, this rank's part of them.
    class Batch {
    public:
        // A number the rank `from` sends to `to` under tag, when this rank
        // is one of them and they differ; get gives it on the sender.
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

        // The number received under tag, if any (the bytes released).
        void take(int tag, mpz_t n)
        {
            const auto at = in_.find(tag);
            if (at == in_.end())
                return;
            number_of(at->second.bytes, n);
            in_.erase(at);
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

    const TopNode& node(int v) const { return tree_.nodes[size_t(v)]; }

    int sibling(int v) const
    {
        const TopNode& p = node(node(v).parent);
        return p.left == v ? p.right : p.left;
    }

    std::vector<int> at_depth(int depth) const
    {
        std::vector<int> nodes;
        for (size_t v = 0; v < tree_.nodes.size(); ++v) {
            if (tree_.nodes[v].depth == depth)
                nodes.push_back(static_cast<int>(v));
        }
        return nodes;
    }

    // The value of a node this rank holds.
    mpz_srcptr value(int v) const
    {
        return is_leaf(node(v)) ? own_root_ : values_.at(v).v;
    }

    // Node v's value: this rank's own, or else the one received.
    mpz_srcptr held(int v, const AuditNumber& received) const
    {
        return node(v).owner == run_.rank ? value(v) : received.v;
    }

    // Node p's Y: this rank's own, or else the one received.
    mpz_srcptr held_y(int p, const AuditNumber& received) const
    {
        return node(p).owner == run_.rank ? ys_.at(p).v : received.v;
    }

    const MpiRun& run_;
    const TopTree& tree_;
    mpz_srcptr own_root_;
    mpz_srcptr known_;
    const std::function<void()>* while_waiting_;
    std::map<int, AuditNumber> values_;  // the inner nodes this rank holds
    std::map<int, AuditNumber> ys_;      // their Y, until their children have theirs
};

std::vector<uint64_t> all_bits(const MpiRun& run, uint64_t own_bits)
{
    std::vector<uint64_t> bits(size_t(run.ranks));
    MPI_Allgather(&own_bits, 1, MPI_UINT64_T, bits.data(), 1, MPI_UINT64_T, run.comm);
    return bits;
}

}  // namespace

TopTree top_tree_plan(std::span<const uint64_t> root_bits)
{
    TopTree tree;
    if (root_bits.empty())
        return tree;
    tree.leaf.resize(root_bits.size());
    add_node(&tree, root_bits, 0, static_cast<int>(root_bits.size()), -1, 0);
    if (root_bits.size() > 1)
        choose_owners(&tree, root_bits);
    return tree;
}

uint64_t top_tree_bytes(const TopTree& tree, int rank)
{
    uint64_t bytes = 0;
    for (const TopNode& node : tree.nodes) {
        if (node.owner == rank && node.parent >= 0)
            bytes += HELD_PER_BYTE * ((node.bits + 7) / 8);
    }
    return bytes;
}

uint64_t mpi_top_tree_bytes(const MpiRun& run, uint64_t own_bits)
{
    return top_tree_bytes(top_tree_plan(all_bits(run, own_bits)), run.rank);
}

void mpi_top_tree_outside(const MpiRun& run, mpz_srcptr own_root, mpz_srcptr known, mpz_t outside,
                          const std::function<void()>* while_waiting)
{
    const TopTree tree = top_tree_plan(all_bits(run, mpz_sizeinbase(own_root, 2)));
    if (run.ranks == 1) {
        mpz_tdiv_r(outside, known, own_root);
        return;
    }
    // The sibling of a pair of the deepest leaves waits on nothing but its
    // sibling; the others, on the levels above them.
    TopWalk walk(run, tree, own_root, known, while_waiting);
    for (int depth = tree.depth - 1; depth >= 1; --depth)
        walk.up(depth);
    for (int depth = 1; depth <= tree.depth; ++depth)
        walk.down(depth, outside);
}
