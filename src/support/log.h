// Message routines of every layer: a non-fatal error, debug output (silent in
// this tool) and the fatal exit. Messages carry no prefix; a newline is added.
#pragma once

#include <cstdarg>

// Writes the formatted text and "\n" to standard error, then returns.
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Debug diagnostics. Debug output is off in this tool: prints nothing.
void log_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the formatted text and "\n" to standard error and ends the process
// with exit status 255 (exit() flushes standard output after the message).
[[noreturn]] void fatal_exit(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef MORVIK_FUZZING
#include <csetjmp>
// Fuzzing builds only: when set, fatal_exit prints nothing and jumps here so
// that the fuzzer can go on with its next input.
extern std::jmp_buf* fatal_jump_target;
#endif
