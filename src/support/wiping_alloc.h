// Allocation functions that leave no copy of what a block held once it is
// released or moved, for a library that keeps secrets in memory it manages
// itself (GMP's integers). They have GMP's signatures, so they can be handed
// to mp_set_memory_functions. Thread-safe: they use only malloc, free and
// the wipe routine, and keep no state of their own.
#pragma once

#include <cstddef>

// A new block of at least size bytes, contents undefined.
// Fatal: "wiping_allocate: out of memory (allocating %zu bytes)".
void* wiping_allocate(size_t size);

// A block of at least new_size bytes holding the first old_size bytes of
// block (a null block is a new one). A block that already has room is kept;
// otherwise the contents move to a new block and the old one is wiped over
// its whole usable size before it is released.
// Fatal: "wiping_allocate: out of memory (allocating %zu bytes)".
void* wiping_reallocate(void* block, size_t old_size, size_t new_size);

// Wipes the block over its whole usable size (the size passed in is not
// trusted for that) and releases it; a null block is ignored.
void wiping_release(void* block, size_t size);

// While it lives, GMP allocates with its own functions again, which release
// memory without wiping it: only for work on public values alone (the batch
// GCD over public moduli), where wiping every released block costs a
// quarter of the time and protects nothing. The functions in place before
// are put back when it ends; blocks of either kind may be released by the
// other (both are malloc's). GMP's functions are the process's: no thread
// may be using GMP when it starts or ends.
class PlainGmpMemory {
public:
    PlainGmpMemory();
    ~PlainGmpMemory();
    PlainGmpMemory(const PlainGmpMemory&) = delete;
    PlainGmpMemory& operator=(const PlainGmpMemory&) = delete;

private:
    void* (*allocate_)(size_t);
    void* (*reallocate_)(void*, size_t, size_t);
    void (*release_)(void*, size_t);
};
