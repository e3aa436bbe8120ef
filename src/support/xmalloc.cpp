// see xmalloc.h
#include "support/xmalloc.h"

#include <cstdlib>
#include <cstring>

#include "support/log.h"

void* xmalloc(uint32_t size)
{
    void* block = std::malloc(size);
    if (block == nullptr)
        fatal_exit("xmalloc: out of memory (allocating %d bytes)", static_cast<int32_t>(size));
    return block;
}

void* xrealloc(void* block, uint32_t new_size)
{
    if (block == nullptr)
        fatal_exit("xrealloc: NULL pointer given as argument");
    void* resized = std::realloc(block, new_size);
    if (resized == nullptr)
        fatal_exit("xrealloc: out of memory (new_size %d bytes)", static_cast<int32_t>(new_size));
    return resized;
}

void xfree(void* block)
{
    if (block == nullptr)
        fatal_exit("xfree: NULL pointer given as argument");
    std::free(block);
}

char* xstrcopy(const char* text)
{
    if (text == nullptr)
        text = "";
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(xmalloc(static_cast<uint32_t>(length + 1)));
    std::memcpy(copy, text, length + 1);
    return copy;
}
