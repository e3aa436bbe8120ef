// see log.h
#include "support/log.h"

#include <cstdio>
#include <cstdlib>

#ifdef MORVIK_FUZZING
std::jmp_buf* fatal_jump_target = nullptr;
#endif

void log_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs("\n", stderr);
}

void log_debug(const char* format, ...)
{
    (void)format;
}

void fatal_exit(const char* format, ...)
{
#ifdef MORVIK_FUZZING
    if (fatal_jump_target != nullptr)
        std::longjmp(*fatal_jump_target, 1);
#endif
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs("\n", stderr);
    std::exit(255);
}
