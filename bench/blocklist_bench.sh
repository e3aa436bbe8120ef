#!/usr/bin/env bash
# What the lists of known-compromised keys cost: for each form, RUNS fresh
# processes each add the lists and look up one key (bench/blocklist_driver
# load), and the medians of the time and of the resident memory that added
# are printed; then the per-key cost over COUNT moduli (driver lookup),
# the median of five runs.
#
#   bench/blocklist_bench.sh [BUILD_DIR]
# Settings (environment): RUNS=41, COUNT=200000; RECORDS=N also times a
# user's file of N random records (its order checked when it is added:
# 3 700 000 is the size of the widely used list of 3.7 million keys).
#
# Forms: digest (libcrypto opened, no list: the floor every form pays),
# packed (the shipped records, mapped), text (the collections' text files
# read as a user's text lists).
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
driver=$build_dir/bench/blocklist_driver
[[ -x $driver ]] || { echo "no $driver: build the bench targets first" >&2; exit 1; }
runs=${RUNS:-41}
count=${COUNT:-200000}
packed=$build_dir/data/compromised
texts=$source_dir/data/compromised

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

forms=(digest packed text)
if [[ -n ${RECORDS:-} ]]; then
    python3 -c '
import os, sys
n = int(sys.argv[1])
sys.stdout.buffer.write(b"".join(sorted(os.urandom(16) for _ in range(n))))' "$RECORDS" >"$build_dir/blocklist_bench.dat"
    forms+=(records)
fi
printf '%-8s %12s %12s\n' form "median us" "median KiB"
for form in "${forms[@]}"; do
    dir=$packed
    [[ $form == text ]] && dir=$texts
    [[ $form == records ]] && dir=$build_dir/blocklist_bench.dat
    results=$(for _ in $(seq "$runs"); do "$driver" load "$form" "$dir"; done)
    printf '%-8s %12s %12s\n' "$form" "$(cut -d' ' -f1 <<<"$results" | median)" \
        "$(cut -d' ' -f2 <<<"$results" | median)"
done

echo
printf '%-10s %10s %10s %10s\n' "per key" "digest ns" "search ns" "find ns"
results=$(for _ in 1 2 3 4 5; do "$driver" lookup "$packed" "$count"; done)
printf '%-10s %10s %10s %10s\n' "2048 bits" "$(cut -d' ' -f1 <<<"$results" | median)" \
    "$(cut -d' ' -f2 <<<"$results" | median)" "$(cut -d' ' -f3 <<<"$results" | median)"
