#!/usr/bin/env bash
# What the wiping allocator costs key generation: the same driver binary
# makes each key twice from the same seed, once with GMP's own memory
# functions and once with the wiping ones, the order alternating from run to
# run so that a drift in load favours neither. Prints per size the medians
# of the processor time the driver reports for key generation itself (no
# process start-up) and the median of the paired ratios wiping/plain.
#
#   bench/alloc_bench.sh [BUILD_DIR]
#   SIZES="1024 2048 4096" RUNS=31
set -euo pipefail

build_dir=${1:-build}
driver=$build_dir/bench/keygen_driver
[[ -x $driver ]] || { echo "no $driver: build the bench targets first" >&2; exit 1; }
sizes=${SIZES:-1024 2048 4096}
runs=${RUNS:-31}

# Processor milliseconds of one key generation.
keygen_cpu() { "$driver" "$@" 2>&1 >/dev/null | awk '/^keygen_ms/ { print $3 }'; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%6s %4s | %10s %10s | %12s\n' bits runs plain_ms wiping_ms wiping/plain
for bits in $sizes; do
    plain=() wiping=() ratios=()
    for ((i = 0; i < runs; i++)); do
        seed=$(od -An -tx1 -N64 /dev/urandom | tr -d ' \n')
        if ((i % 2 == 0)); then
            p=$(keygen_cpu "$bits" "$seed"); w=$(keygen_cpu "$bits" "$seed" wiping)
        else
            w=$(keygen_cpu "$bits" "$seed" wiping); p=$(keygen_cpu "$bits" "$seed")
        fi
        plain+=("$p") wiping+=("$w")
        ratios+=("$(awk -v a="$w" -v b="$p" 'BEGIN { printf "%.4f\n", (b > 0 ? a / b : 1) }')")
    done
    printf '%6d %4d | %10.2f %10.2f | %12.4f\n' "$bits" "$runs" \
        "$(printf '%s\n' "${plain[@]}" | median)" "$(printf '%s\n' "${wiping[@]}" | median)" \
        "$(printf '%s\n' "${ratios[@]}" | median)"
done
