#!/usr/bin/env bash
# Installs what is missing, builds morvik and runs it with the arguments
# given (none: make a new key under the home directory, asking as it goes).
# Relative file names are taken from the directory it is called in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(
    cd "$root"
    scripts/setup.sh
    cmake -S . -B build -DCMAKE_CXX_COMPILER=g++ >/dev/null
    cmake --build build -j "$(nproc)" --target morvik >/dev/null
)
exec "$root/build/morvik" "$@"
