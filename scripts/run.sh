#!/usr/bin/env bash
# Installs what is missing, builds morvik and runs it with the arguments
# given (none: make a new key under the home directory, asking as it goes).
# Relative file names are taken from the directory it is called in.
#
# Standard output is morvik's alone: what the installation and the build
# say goes to standard error. A build that has something to do shows its
# progress there (cmake's percentage lines and any compiler message); one
# that is up to date shows nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
say() { printf 'run.sh: %s\n' "$*" >&2; }

# Passes cmake's progress lines and anything unexpected (errors, warnings)
# through to standard error, drops the lines every build prints even when
# there is nothing to do, and announces the build at its first real step.
show_build_progress()
{
    awk '
        /Built target|Consolidate compiler generated dependencies|Scanning dependencies of target/ { next }
        /^g?make(\[[0-9]+\])?: (Entering|Leaving) directory/ { next }
        /^ninja: no work to do/ { next }
        !announced && /(Building|Linking|Generating)/ {
            print "run.sh: building build/morvik (the first build takes a few minutes)"
            announced = 1
        }
        { print; fflush() }
    ' >&2
}

(
    cd "$root"
    scripts/setup.sh >&2
    [ -f build/CMakeCache.txt ] || say "configuring the build in build/"
    log="$(mktemp)"
    trap 'rm -f "$log"' EXIT
    if ! cmake -S . -B build -DCMAKE_CXX_COMPILER=g++ >"$log" 2>&1; then
        cat "$log" >&2
        say "configuring the build failed"
        exit 1
    fi
    if ! cmake --build build -j "$(nproc)" --target morvik 2>&1 | show_build_progress; then
        say "the build failed"
        exit 1
    fi
)
exec "$root/build/morvik" "$@"
