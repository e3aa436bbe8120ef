// Rank 0 follows the progress of the rank furthest behind: its caller sees
// a fraction that never goes back and ends at 1; and a run nobody watches
// leaves no message behind. Run under mpirun with the K of
// tests/CMakeLists.txt (3 among them), every rank running every test.
#include <gtest/gtest.h>
#include <mpi.h>

#include <gmp.h>

#include <chrono>
#include <vector>

#include "audit/number.h"
#include "mpi/comm.h"
#include "mpi/engine.h"

namespace {

constexpr uint64_t PER_RANK = 400;

// Each rank's share: PER_RANK moduli of two random 128-bit primes, seeded
// by rank, with the indices rank * PER_RANK on.
struct Share {
    std::vector<AuditNumber> moduli;
    std::vector<AuditKeyValues> values;
    std::vector<uint64_t> index, places;

    explicit Share(int rank)
    {
        gmp_randstate_t state;
        gmp_randinit_mt(state);
        gmp_randseed_ui(state, 350 + unsigned(rank));
        AuditNumber p, q;
        moduli.resize(PER_RANK);
        for (uint64_t k = 0; k < PER_RANK; ++k) {
            mpz_urandomb(p.v, state, 128), mpz_setbit(p.v, 127), mpz_nextprime(p.v, p.v);
            mpz_urandomb(q.v, state, 128), mpz_setbit(q.v, 127), mpz_nextprime(q.v, q.v);
            mpz_mul(moduli[k].v, p.v, q.v);
            index.push_back(uint64_t(rank) * PER_RANK + k);
            places.push_back(k + 1);
        }
        gmp_randclear(state);
        for (const AuditNumber& n : moduli)
            values.push_back({n.v});
    }
};

void record(void* context, const BatchProgress& slowest)
{
    static_cast<std::vector<BatchProgress>*>(context)->push_back(slowest);
}

// True when some message to rank 0 is still waiting to be taken.
bool message_left_on_rank_zero(const MpiRun& run)
{
    MPI_Barrier(run.comm);
    int arrived = 0;
    if (run.rank == 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (arrived == 0 && std::chrono::steady_clock::now() < until)
            MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, run.comm, &arrived, MPI_STATUS_IGNORE);
    }
    MPI_Barrier(run.comm);
    return arrived != 0;
}

TEST(MpiProgress, SlowestRankNeverGoesBackAndEndsDone)
{
    const MpiRun run = mpi_run_of(MPI_COMM_WORLD);
    for (const bool watched : {true, false}) {
        SCOPED_TRACE(watched ? "watched" : "not watched");
        const Share share(run.rank);
        std::vector<BatchProgress> seen;
        MpiAuditOptions options;
        options.threads = 1;
        if (watched) {
            options.progress = record;
            options.progress_context = &seen;
        }
        MpiAuditResult result;
        std::string failure;
        uint64_t visited = 0;
        ASSERT_EQ(mpi_audit(run, {share.values, share.index, share.places}, {}, options,
                            [&](uint64_t, uint64_t, uint64_t, std::span<const AuditFinding>) { ++visited; },
                            &result, &failure),
                  1)
            << failure;
        EXPECT_FALSE(message_left_on_rank_zero(run));
        if (run.rank != 0 || !watched) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        EXPECT_EQ(visited, PER_RANK * uint64_t(run.ranks));
        ASSERT_FALSE(seen.empty());
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_GE(seen[i].done, 0.0);
            EXPECT_LE(seen[i].done, 1.0);
            EXPECT_GE(seen[i].groups, 1u);
            EXPECT_LT(seen[i].group, seen[i].groups);
            if (i > 0) {
                EXPECT_GE(seen[i].done, seen[i - 1].done) << "at call " << i;
            }
        }
        EXPECT_EQ(seen.back().done, 1.0);
        // The first word is from before the trees were done.
        EXPECT_LT(seen.front().done, 1.0);
    }
}

}  // namespace
