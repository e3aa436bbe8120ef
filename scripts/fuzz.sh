#!/usr/bin/env bash
# Builds the key file fuzzer (clang 14, AddressSanitizer, UndefinedBehavior-
# Sanitizer, libFuzzer) and runs it for the given number of seconds (default
# 60) on a fresh copy of the seed corpus. Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS=-Werror \
      -DMORVIK_FUZZ=ON -DMORVIK_TESTS=OFF -DMORVIK_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j "$(nproc)" --target keyfile_fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/artifacts"
# Valid files of all six ciphers.
cp tests/data/keyfiles/*.key "$work/corpus/"

# The fuzzer releases what a load left behind when a fatal exit jumped out
# of it, so leak detection stays on.
status=0
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    build-fuzz/fuzz/keyfile_fuzz -max_total_time="$seconds" -max_len=33000 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" \
        >"$work/log" 2>&1 || status=$?

grep -E '^(stat::|#[0-9]+ +DONE)|ERROR|SUMMARY|Test unit written' "$work/log" || true
findings=$(find "$work/artifacts" -type f | wc -l)
echo "keyfile_fuzz: exit status $status, $findings finding(s)"
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    tail -n 60 "$work/log"
    for f in "$work/artifacts"/*; do
        [ -f "$f" ] && { echo "finding $f:"; od -A d -t x1 "$f" | head -n 40; }
    done
    exit 1
fi
