#!/usr/bin/env bash
# Builds morvik and runs every test: a g++ build, then a clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer (both with morvik-mpi and
# its tests under mpirun, mpi.*, where Open MPI is installed), the tests of the code
# with threads (the worker pool, the prime search, the audit's batch GCD)
# under ThreadSanitizer, then the Debian package
# (installed and removed again: root or sudo), then a bounded fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS=-Werror
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-san -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS=-Werror \
      -DMORVIK_SANITIZE=ON -DMORVIK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
cmake --build build-san -j "$jobs"
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-san --output-on-failure -j "$jobs"

# The Base2Fermat suite never starts a thread and takes long: left out here.
cmake -S . -B build-tsan -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS="-Werror -fsanitize=thread" \
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DMORVIK_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
# (The worker pool's own tests share a program with the watch on released
# memory, which does not run under this sanitizer; both users of the pool
# are here.)
cmake --build build-tsan -j "$jobs" --target rsa_tests audit_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/rsa_tests --gtest_filter=-Base2Fermat.*
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/audit_tests \
    --gtest_filter=BatchGcd.*:BatchTree.*:AuditShared.*:SharedFactors.*:CheckKeys.*:Hostile.*:CoprimeBase.*:KnownPrimes.TheListsAreMembersOfTheBatchGcd

# The Debian package: lintian, then installed, tried and removed again.
scripts/package_test.sh

if [ -x scripts/fuzz.sh ]; then
    scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
fi
