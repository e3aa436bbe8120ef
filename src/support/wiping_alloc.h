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
