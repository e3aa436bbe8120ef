// see wiping_alloc.h
#include "support/wiping_alloc.h"

#include <gmp.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/log.h"
#include "support/wipe.h"

void* wiping_allocate(size_t size)
{
    // malloc(0) may answer with a null pointer, which is not a failure.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        fatal_exit("wiping_allocate: out of memory (allocating %zu bytes)", size);
    return block;
}

void* wiping_reallocate(void* block, size_t old_size, size_t new_size)
{
    if (block == nullptr)
        return wiping_allocate(new_size);
    // Not realloc: it may move the contents and leave the old block unwiped.
    const size_t usable = ::malloc_usable_size(block);
    if (new_size <= usable)
        return block;
    void* moved = wiping_allocate(new_size);
    std::memcpy(moved, block, std::min(old_size, usable));
    secure_wipe(block, usable);
    std::free(block);
    return moved;
}

void wiping_release(void* block, size_t)
{
    if (block == nullptr)
        return;
    secure_wipe(block, ::malloc_usable_size(block));
    std::free(block);
}

PlainGmpMemory::PlainGmpMemory()
{
    mp_get_memory_functions(&allocate_, &reallocate_, &release_);
    mp_set_memory_functions(nullptr, nullptr, nullptr);
}

PlainGmpMemory::~PlainGmpMemory()
{
    mp_set_memory_functions(allocate_, reallocate_, release_);
}
