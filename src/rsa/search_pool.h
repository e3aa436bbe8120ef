// Worker threads for the prime search. The workers mark the extra filter's
// windows and run the Fermat tests (and the probabilistic test after a pass)
// of candidates ahead of the one being decided; the calling thread sieves,
// decides every candidate strictly in order and prints the whole trace, so
// what is printed is byte for byte what the search on one thread prints.
// The workers are threads of a WorkerPool (support/worker_pool.h), which
// lives as long as the search pool.
#pragma once

#include <gmp.h>

#include <cstdint>

#include "rsa/prime_search.h"

class SearchPool {
public:
    // Starts the workers (at most the number asked for: fewer when the
    // system refuses more; see workers()).
    explicit SearchPool(uint32_t workers);
    // Stops and joins every worker, then wipes and releases every search
    // the pool still holds.
    ~SearchPool();
    SearchPool(const SearchPool&) = delete;
    SearchPool& operator=(const SearchPool&) = delete;

    // The workers running; 0 when none could be started (then the caller
    // searches on its own thread).
    uint32_t workers() const;

    // rsa_search_prime's contract (result, *distance, trace), with the tests
    // run on the workers. When the previous call left a search from the same
    // start, size and options running ahead, its work is taken over; any
    // other search left from before is thrown away. next_start, when not
    // null, is the starting point the next call will probably bring: the
    // workers search from it too, behind this search, and the next call
    // takes that work over if it comes with that start.
    int search(mpz_t ret, const mpz_t start, uint32_t bits, const PrimeSearchOptions& options, int32_t* distance,
               const mpz_t next_start, uint32_t next_bits);

private:
    struct Shared;
    Shared* shared_;
};
