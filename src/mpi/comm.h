// The few exchanges the distributed audit makes between its processes
// (ranks), over MPI: whole byte strings of any length, numbers in a form
// independent of the host, and the agreement on a failure, so that every
// rank leaves a phase together and rank 0 can say which rank failed and why.
#pragma once

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <gmp.h>

#include "audit/number.h"

struct MpiRun {
    MPI_Comm comm = MPI_COMM_WORLD;
    int rank = 0;
    int ranks = 1;
};

// Starts MPI for a process whose ranks run worker threads: they compute,
// and only the thread that called this makes MPI calls, so the library
// must give at least MPI_THREAD_FUNNELED. 1 when it does; 0 when it gives
// less (MPI is started all the same, for MPI_Finalize, and the run must not
// go on).
int mpi_start(int* argc, char*** argv);

// The run over comm: this process's rank and the number of ranks.
MpiRun mpi_run_of(MPI_Comm comm);

// The ranks of the run on this rank's machine (those sharing its memory),
// at least 1.
int mpi_ranks_on_node(const MpiRun& run);

// Every rank calls it with its own failure (empty: none). 1: no rank
// failed; 0: some rank did, and on rank 0 *failure holds "rank R: reason"
// for the lowest such rank (on the others, a shorter note of which rank).
// Every rank returns the same value. while_waiting (may be null) is called
// on this thread while the rank waits for the others to get there.
int mpi_agree(const MpiRun& run, const std::string& local_failure, std::string* failure,
              const std::function<void()>* while_waiting = nullptr);

// Sends bytes to rank `to`; the receiver calls mpi_recv_bytes. Any length:
// pieces are sent below MPI's int count.
void mpi_send_bytes(const MpiRun& run, int to, int tag, std::span<const uint8_t> bytes);
void mpi_recv_bytes(const MpiRun& run, int from, int tag, std::vector<uint8_t>* bytes);

// Numbers, counts and strings as bytes: little-endian, whatever the host.
void mpi_put_u64(std::vector<uint8_t>* out, uint64_t v);
void mpi_put_number(std::vector<uint8_t>* out, mpz_srcptr n);  // non-negative
void mpi_put_text(std::vector<uint8_t>* out, std::string_view text);

// Reads back what the mpi_put_ functions wrote, from *at on; each returns
// false (leaving *at) when the bytes run out first.
bool mpi_get_u64(std::span<const uint8_t> in, size_t* at, uint64_t* v);
bool mpi_get_number(std::span<const uint8_t> in, size_t* at, mpz_t n);
bool mpi_get_text(std::span<const uint8_t> in, size_t* at, std::string* text);

// Waits for every request to complete without holding a processor: a
// rank that waits on another (a larger share, a busier node) sleeps
// between tests instead of polling, so that the run's processor time is
// the work done. while_waiting (may be null) is called between tests, on
// this thread.
void mpi_wait_idle(std::span<MPI_Request> requests, const std::function<void()>* while_waiting = nullptr);

// One message of a batch of transfers (mpi_transfer).
struct MpiSend {
    int to;
    int tag;
    std::span<const uint8_t> bytes;
};
struct MpiReceive {
    int from;
    int tag;
    std::vector<uint8_t>* bytes;
};

// Sends and receives byte strings of any length all at once, none waiting
// on another: each rank calls it with its own part of the batch (the
// matching sends and receives in the same call on their ranks), and a rank
// with no part need not call it. Waits asleep (as mpi_wait_idle) until
// both sides of every message are there, then moves the bytes.
void mpi_transfer(const MpiRun& run, std::span<const MpiSend> sends, std::span<const MpiReceive> receives,
                  const std::function<void()>* while_waiting = nullptr);
