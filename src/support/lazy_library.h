// Shared libraries that only some runs use are not linked: they are opened
// the first time a run needs them, so that every other run starts without
// mapping and relocating them. A module lists the functions it calls in
// such a library, one line each; every one gets a forwarder of the same
// name and type (LAZY_FORWARD), so the calling code is written as if the
// library were linked, a call that has no forwarder fails the link, and a
// forwarder whose types differ from the library's header fails to compile.
// Every function on the list is looked up when the library is opened, so a
// missing one shows before any is called.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <span>

#include "support/log.h"

// Why a library could not be opened: one line without a full stop, naming
// the library and what is missing (the dynamic loader's own text).
struct LazyLibraryError {
    char text[256];
};

// Opens the library soname (every symbol bound at once, none added to the
// program's global scope) and looks up each of names into the entry of
// functions at the same index (functions is as long as names). Returns 1;
// or 0 with error set, every entry of functions null and the library
// closed again.
int lazy_library_open(const char* soname, std::span<const char* const> names, std::span<void*> functions,
                      LazyLibraryError* error);

// One library as the first attempt to open it left it.
template <size_t Count>
struct LazyLibrary {
    int opened = 0;  // 1: every function was found
    std::array<void*, Count> functions{};
    LazyLibraryError error{};
};

template <size_t Count>
LazyLibrary<Count> lazy_library_load(const char* soname, const std::array<const char*, Count>& names)
{
    LazyLibrary<Count> library;
    library.opened = lazy_library_open(soname, names, library.functions, &library.error);
    return library;
}

// Function number slot of library, as the function pointer type F. A
// library that could not be opened ends the program with its error (status
// 255): a caller must have made sure that the library is there before it
// calls into it.
template <typename F, size_t Count>
F lazy_library_function(const LazyLibrary<Count>& library, size_t slot)
{
    if (!library.opened)
        fatal_exit("%s", library.error.text);
    return std::bit_cast<F>(library.functions[slot]);
}

// LAZY_PARAMS(T1, T2) is "T1 a1, T2 a2" and LAZY_ARGS(T1, T2) is "a1, a2",
// for none to eight parameter types.
#define LAZY_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, N, ...) N
#define LAZY_COUNT(...) LAZY_COUNT_(__VA_OPT__(__VA_ARGS__, ) 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define LAZY_CAT_(a, b) a##b
#define LAZY_CAT(a, b) LAZY_CAT_(a, b)
#define LAZY_PARAMS(...) LAZY_CAT(LAZY_PARAMS_, LAZY_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define LAZY_ARGS(...) LAZY_CAT(LAZY_ARGS_, LAZY_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define LAZY_PARAMS_0()
#define LAZY_PARAMS_1(t1) t1 a1
#define LAZY_PARAMS_2(t1, t2) t1 a1, t2 a2
#define LAZY_PARAMS_3(t1, t2, t3) t1 a1, t2 a2, t3 a3
#define LAZY_PARAMS_4(t1, t2, t3, t4) t1 a1, t2 a2, t3 a3, t4 a4
#define LAZY_PARAMS_5(t1, t2, t3, t4, t5) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5
#define LAZY_PARAMS_6(t1, t2, t3, t4, t5, t6) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6
#define LAZY_PARAMS_7(t1, t2, t3, t4, t5, t6, t7) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7
#define LAZY_PARAMS_8(t1, t2, t3, t4, t5, t6, t7, t8) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8
#define LAZY_ARGS_0()
#define LAZY_ARGS_1(t1) a1
#define LAZY_ARGS_2(t1, t2) a1, a2
#define LAZY_ARGS_3(t1, t2, t3) a1, a2, a3
#define LAZY_ARGS_4(t1, t2, t3, t4) a1, a2, a3, a4
#define LAZY_ARGS_5(t1, t2, t3, t4, t5) a1, a2, a3, a4, a5
#define LAZY_ARGS_6(t1, t2, t3, t4, t5, t6) a1, a2, a3, a4, a5, a6
#define LAZY_ARGS_7(t1, t2, t3, t4, t5, t6, t7) a1, a2, a3, a4, a5, a6, a7
#define LAZY_ARGS_8(t1, t2, t3, t4, t5, t6, t7, t8) a1, a2, a3, a4, a5, a6, a7, a8

// Defines the C function name, taking the listed parameter types, as a
// call of the same function of the library that library() returns (a
// LazyLibrary), found at slot. The library's header must be included: it
// fixes the return type, and it turns a parameter list that differs from
// its own into a compile error.
#define LAZY_FORWARD(library, slot, name, ...)                                                    \
    extern "C" auto name(LAZY_PARAMS(__VA_ARGS__))->decltype(name(LAZY_ARGS(__VA_ARGS__)))         \
    {                                                                                             \
        return lazy_library_function<decltype(&name)>(library(), slot)(LAZY_ARGS(__VA_ARGS__)); \
    }
