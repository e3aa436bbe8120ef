// see comm.h
#include "mpi/comm.h"

#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <ctime>

namespace {

// The largest piece sent at once: MPI counts are ints.
constexpr size_t PIECE = size_t{1} << 30;

constexpr int TAG_FAILURE = 9001;

int pieces_of(uint64_t size)
{
    return static_cast<int>((size + PIECE - 1) / PIECE);
}

int piece_size(uint64_t size, int piece)
{
    return static_cast<int>(std::min<uint64_t>(PIECE, size - uint64_t(piece) * PIECE));
}

}  // namespace

int mpi_start(int* argc, char*** argv)
{
    // The program makes itself non-dumpable (its memory may hold a bundle's
    // passphrase), and the kernel then refuses the single-copy transfer of
    // Open MPI's shared memory (one rank reading another's memory): every
    // rank of a user who is not root would print "Read -1 ... errno = 1"
    // for each large message. Copying through the shared segment instead
    // works for every user; a mechanism the user chose is kept (the
    // shared-memory component is "vader" in Open MPI 4, "sm" from 5 on).
    ::setenv("OMPI_MCA_btl_vader_single_copy_mechanism", "none", 0);
    ::setenv("OMPI_MCA_btl_sm_single_copy_mechanism", "none", 0);
    int provided = MPI_THREAD_SINGLE;
    MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
    return provided >= MPI_THREAD_FUNNELED ? 1 : 0;
}

MpiRun mpi_run_of(MPI_Comm comm)
{
    MpiRun run;
    run.comm = comm;
    MPI_Comm_rank(comm, &run.rank);
    MPI_Comm_size(comm, &run.ranks);
    return run;
}

int mpi_ranks_on_node(const MpiRun& run)
{
    MPI_Comm node;
    MPI_Comm_split_type(run.comm, MPI_COMM_TYPE_SHARED, run.rank, MPI_INFO_NULL, &node);
    int size = 1;
    MPI_Comm_size(node, &size);
    MPI_Comm_free(&node);
    return std::max(size, 1);
}

int mpi_agree(const MpiRun& run, const std::string& local_failure, std::string* failure,
              const std::function<void()>* while_waiting)
{
    const int mine = local_failure.empty() ? run.ranks : run.rank;
    int first = run.ranks;
    // The ranks reach the end of a phase at different times: the early
    // ones wait here asleep.
    MPI_Request request;
    MPI_Iallreduce(&mine, &first, 1, MPI_INT, MPI_MIN, run.comm, &request);
    mpi_wait_idle(std::span<MPI_Request>(&request, 1), while_waiting);
    if (first == run.ranks)
        return 1;
    if (run.rank == first)
        *failure = "rank " + std::to_string(first) + ": " + local_failure;
    if (first != 0) {
        if (run.rank == first) {
            const auto* text = reinterpret_cast<const uint8_t*>(failure->data());
            mpi_send_bytes(run, 0, TAG_FAILURE, std::span<const uint8_t>(text, failure->size()));
        } else if (run.rank == 0) {
            std::vector<uint8_t> bytes;
            mpi_recv_bytes(run, first, TAG_FAILURE, &bytes);
            failure->assign(bytes.begin(), bytes.end());
        }
    }
    if (run.rank != 0 && run.rank != first)
        *failure = "rank " + std::to_string(first) + " failed";
    return 0;
}

void mpi_send_bytes(const MpiRun& run, int to, int tag, std::span<const uint8_t> bytes)
{
    const uint64_t size = bytes.size();
    MPI_Send(&size, 1, MPI_UINT64_T, to, tag, run.comm);
    for (int piece = 0; piece < pieces_of(size); ++piece)
        MPI_Send(bytes.data() + size_t(piece) * PIECE, piece_size(size, piece), MPI_BYTE, to, tag, run.comm);
}

void mpi_recv_bytes(const MpiRun& run, int from, int tag, std::vector<uint8_t>* bytes)
{
    uint64_t size = 0;
    MPI_Recv(&size, 1, MPI_UINT64_T, from, tag, run.comm, MPI_STATUS_IGNORE);
    bytes->resize(size);
    for (int piece = 0; piece < pieces_of(size); ++piece)
        MPI_Recv(bytes->data() + size_t(piece) * PIECE, piece_size(size, piece), MPI_BYTE, from, tag, run.comm,
                 MPI_STATUS_IGNORE);
}

void mpi_put_u64(std::vector<uint8_t>* out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void mpi_put_number(std::vector<uint8_t>* out, mpz_srcptr n)
{
    const size_t bytes = (mpz_sizeinbase(n, 2) + 7) / 8;
    const size_t at = out->size();
    mpi_put_u64(out, mpz_sgn(n) == 0 ? 0 : bytes);
    if (mpz_sgn(n) == 0)
        return;
    out->resize(at + 8 + bytes);
    mpz_export(out->data() + at + 8, nullptr, -1, 1, 0, 0, n);
}

void mpi_put_text(std::vector<uint8_t>* out, std::string_view text)
{
    mpi_put_u64(out, text.size());
    out->insert(out->end(), text.begin(), text.end());
}

bool mpi_get_u64(std::span<const uint8_t> in, size_t* at, uint64_t* v)
{
    if (*at > in.size() || in.size() - *at < 8)
        return false;
    *v = 0;
    for (int i = 0; i < 8; ++i)
        *v |= uint64_t{in[*at + size_t(i)]} << (8 * i);
    *at += 8;
    return true;
}

bool mpi_get_number(std::span<const uint8_t> in, size_t* at, mpz_t n)
{
    size_t next = *at;
    uint64_t bytes = 0;
    if (!mpi_get_u64(in, &next, &bytes) || bytes > in.size() - next)
        return false;
    mpz_import(n, static_cast<size_t>(bytes), -1, 1, 0, 0, in.data() + next);
    *at = next + static_cast<size_t>(bytes);
    return true;
}

bool mpi_get_text(std::span<const uint8_t> in, size_t* at, std::string* text)
{
    size_t next = *at;
    uint64_t size = 0;
    if (!mpi_get_u64(in, &next, &size) || size > in.size() - next)
        return false;
    text->assign(reinterpret_cast<const char*>(in.data() + next), static_cast<size_t>(size));
    *at = next + static_cast<size_t>(size);
    return true;
}

namespace {

// Waits for the requests, testing them between naps that grow from 20 µs
// up to `longest` nanoseconds.
void wait_napping(std::span<MPI_Request> requests, long longest, const std::function<void()>* while_waiting)
{
    long nap = std::min(20'000L, longest);
    for (;;) {
        int done = 0;
        MPI_Testall(static_cast<int>(requests.size()), requests.data(), &done, MPI_STATUSES_IGNORE);
        if (done != 0)
            return;
        if (while_waiting != nullptr && *while_waiting)
            (*while_waiting)();
        const timespec pause{0, nap};
        nanosleep(&pause, nullptr);
        nap = std::min(nap * 2, longest);
    }
}

}  // namespace

void mpi_wait_idle(std::span<MPI_Request> requests, const std::function<void()>* while_waiting)
{
    // Short naps at first (most waits are short), growing to a few
    // milliseconds: far below the cost of any step worth waiting for.
    wait_napping(requests, 4'000'000L, while_waiting);
}

void mpi_transfer(const MpiRun& run, std::span<const MpiSend> sends, std::span<const MpiReceive> receives,
                  const std::function<void()>* while_waiting)
{
    // First each sender tells its size and each receiver that it is ready,
    // waiting asleep: the other side may still be at its work. Then both
    // sides of every message are here, and the bytes move at the speed of
    // MPI's own progress (a message in pieces moves only while its ranks
    // call into MPI: waiting asleep between tests would slow it down).
    constexpr int TAG_READY = 9003;
    std::vector<uint64_t> out_sizes(sends.size()), in_sizes(receives.size());
    std::vector<uint64_t> ready_out(receives.size(), 1), ready_in(sends.size());
    std::vector<MPI_Request> requests;
    for (size_t i = 0; i < receives.size(); ++i) {
        MPI_Irecv(&in_sizes[i], 1, MPI_UINT64_T, receives[i].from, receives[i].tag, run.comm,
                  &requests.emplace_back());
        MPI_Isend(&ready_out[i], 1, MPI_UINT64_T, receives[i].from, TAG_READY, run.comm, &requests.emplace_back());
    }
    for (size_t i = 0; i < sends.size(); ++i) {
        out_sizes[i] = sends[i].bytes.size();
        MPI_Isend(&out_sizes[i], 1, MPI_UINT64_T, sends[i].to, sends[i].tag, run.comm, &requests.emplace_back());
        MPI_Irecv(&ready_in[i], 1, MPI_UINT64_T, sends[i].to, TAG_READY, run.comm, &requests.emplace_back());
    }
    mpi_wait_idle(requests, while_waiting);
    requests.clear();
    for (size_t i = 0; i < receives.size(); ++i) {
        receives[i].bytes->resize(in_sizes[i]);
        for (int piece = 0; piece < pieces_of(in_sizes[i]); ++piece)
            MPI_Irecv(receives[i].bytes->data() + size_t(piece) * PIECE, piece_size(in_sizes[i], piece), MPI_BYTE,
                      receives[i].from, receives[i].tag, run.comm, &requests.emplace_back());
    }
    for (size_t i = 0; i < sends.size(); ++i) {
        for (int piece = 0; piece < pieces_of(out_sizes[i]); ++piece)
            MPI_Isend(sends[i].bytes.data() + size_t(piece) * PIECE, piece_size(out_sizes[i], piece), MPI_BYTE,
                      sends[i].to, sends[i].tag, run.comm, &requests.emplace_back());
    }
    // Both sides are here: short naps, so that the pieces keep moving
    // without holding a processor that a rank at its work could use.
    wait_napping(requests, 20'000L, nullptr);
}
