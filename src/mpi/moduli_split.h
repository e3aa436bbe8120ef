// A file of moduli (one hexadecimal modulus a line, as audit/moduli_reader.h
// reads it) read by all ranks at once, each its own byte range: rank r of K
// takes the lines that begin in [size r / K, size (r + 1) / K), so each
// line is read by exactly one rank, whole, however the ranges cut the
// text. Line numbers are those of the whole file (each rank counts the
// lines of its range; an exclusive scan gives it the lines before).
//
// A file that is not a regular one (a pipe, a device) has no byte ranges:
// rank 0 reads it alone, within the same bounds as one process.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "audit/moduli_reader.h"
#include "mpi/comm.h"

struct MpiModuliFile {
    // This rank's moduli, their lines in the whole file. errors: on rank
    // 0, the file's first MODULI_MAX_ERRORS bad lines of all ranks, in
    // order; elsewhere, empty. errors_total: every bad line of the file,
    // on every rank.
    ModuliList list;
    uint64_t first = 0;  // the file's moduli before this rank's (on earlier ranks)
    uint64_t total = 0;  // the file's moduli on all ranks
    // Not 0 when the file could not be read, as one process would say it
    // (rank 0 could not open it; a read of a file rank 0 reads alone
    // failed): rank 0 prints the reason and the run goes on with what was
    // read, as on one process.
    int unreadable_errno = 0;
    // The most memory this rank's moduli of the file may take (held_bytes:
    // set list.charge_per_modulus before too). A file rank 0 reads alone
    // (a pipe) is read up to it, text and moduli (audit_read_moduli's
    // max_bytes: unreadable_errno then says why it stopped); a rank whose
    // range of a regular file goes past it is a fault of the run, since
    // stopping there would leave lines unchecked in the middle of the file.
    uint64_t limit = UINT64_MAX;
    // Where the reasons of errors received from other ranks are kept.
    std::set<std::string, std::less<>> reasons;
};

// Reads the rank's share of path into *out; every rank calls it with the
// same path. 1: read (or unreadable as one process would report it, see
// unreadable_errno); 0: a fault on some rank (the file opens on rank 0 but
// not on another, its size differs between ranks, a read of its range
// failed, a rank's copy differs from another's in bytes a rank reads, it
// changed while read, libcrypto, which digests the copies, is missing):
// every rank returns 0 and rank 0's *failure says which rank and why. Each
// rank reads the file once more than its share, to compare the copies.
// rank_zero_fd: on rank 0, the file opened already by the caller (who
// keeps it: for instance open without waiting for a pipe's writer), or -1
// for the path to be opened here; ignored elsewhere.
int mpi_read_moduli(const MpiRun& run, const char* path, int rank_zero_fd, MpiModuliFile* out,
                    std::string* failure);
