// The floor for the tool's start-up: a plain C++ program that does what
// every run of the tool must (look up the user in the user database) and
// prints a usage line, built with the same compiler and flags. Timed beside
// `morvik -x` by bench/startup_bench.sh.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>

int main(int, char** argv)
{
    if (::getpwuid(::getuid()) == nullptr)
        return 1;
    std::printf("Usage: %s [-b bits] [-p] [-c] [-f file] [-P pass] [-N new-pass] [-C comment]\n", argv[0]);
    return 1;
}
