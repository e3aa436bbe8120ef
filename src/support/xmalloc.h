// Allocation routines that never report failure: running out of memory, or a
// null block where one is required, ends the program through fatal_exit.
// None of them clears memory; callers wipe secrets before xfree.
#pragma once

#include <cstdint>

// A new block of size bytes, contents undefined.
// Fatal: "xmalloc: out of memory (allocating %d bytes)".
void* xmalloc(uint32_t size);

// Resizes a block of this family, keeping its contents up to the smaller size.
// Fatal: "xrealloc: NULL pointer given as argument",
//        "xrealloc: out of memory (new_size %d bytes)".
void* xrealloc(void* block, uint32_t new_size);

// Releases a block of this family. Fatal: "xfree: NULL pointer given as argument".
void xfree(void* block);

// A new NUL-terminated copy of text, released with xfree; a null text gives
// a fresh empty string.
char* xstrcopy(const char* text);

// Releases a block of this family when its owner goes away (not wiped:
// hold secrets in a SecretText instead).
struct XfreeDeleter {
    void operator()(void* block) const
    {
        if (block != nullptr)
            xfree(block);
    }
};
