#!/usr/bin/env bash
# Times key generation with morvik's code and with `openssl genrsa`,
# interleaved in one run so that both see the same machine load, and prints
# per size the medians and the ratio ours/openssl. Each run also times the
# two prime searches of such a key from the same starting points with the
# extra filter behind the sieve on (ours) and off (plain).
#
# Columns (medians over the runs):
#   wall    - wall-clock time per process: ours, openssl, ours/openssl
#   cpu     - processor time (user + system) per process: ours, openssl,
#             ours/openssl; steadier than wall time on a shared machine
#   search  - processor time of the two prime searches inside the driver
#             (no process start-up): ours, plain, and the median of the
#             paired per-run ratios ours/plain
#
#   bench/keygen_bench.sh [BUILD_DIR]
#   SIZES="1024 2048 4096" RUNS_1024=40 RUNS_2048=30 RUNS_4096=15 RUNS_8192=5
set -euo pipefail

build_dir=${1:-build}
driver=$build_dir/bench/keygen_driver
[[ -x $driver ]] || { echo "no $driver: build the bench targets first" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl not found" >&2; exit 1; }

sizes=${SIZES:-1024 2048 4096}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs a command; sets wall and cpu (ms) and leaves its standard error in
# $scratch/err.
measure() {
    local TIMEFORMAT='%R %U %S' timing
    timing=$( { time "$@" >/dev/null 2>"$scratch/err"; } 2>&1 )
    read -r wall cpu <<<"$(awk '{ printf "%.3f %.3f\n", $1 * 1000, ($2 + $3) * 1000 }' <<<"$timing")"
}

# The processor time the driver reports for its own work.
inner_cpu() { awk '/^keygen_ms/ { print $3 }' "$scratch/err"; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
median_of() { printf '%s\n' "$@" | median; }

printf '%6s %4s | %8s %8s %9s | %8s %8s %9s | %8s %8s %10s\n' bits runs \
    ours openssl ours/ossl ours openssl ours/ossl ours plain ours/plain
printf '%11s | %-28s | %-28s | %s\n' "" "wall ms" "cpu ms" "search cpu ms (paired ratio)"
for bits in $sizes; do
    runs_var=RUNS_$bits
    default_runs=15
    case $bits in 1024) default_runs=40 ;; 2048) default_runs=30 ;; 8192) default_runs=5 ;; esac
    runs=${!runs_var:-$default_runs}
    w_ours=() w_ossl=() c_ours=() c_ossl=() s_ours=() s_plain=() pairs=()
    for ((i = 0; i < runs; i++)); do
        seed=$(od -An -tx1 -N64 /dev/urandom | tr -d ' \n')
        # Alternate the order so that a drift in load favours no column.
        for step in 0 1 2 3; do
            ((i % 2 == 1)) && step=$((3 - step))
            case $step in
            0) measure "$driver" "$bits" "$seed"
               w_ours+=("$wall"); c_ours+=("$cpu") ;;
            1) measure "$driver" "$bits" "$seed" search
               s_ours+=("$(inner_cpu)") ;;
            2) measure "$driver" "$bits" "$seed" search plain
               s_plain+=("$(inner_cpu)") ;;
            3) measure openssl genrsa "$bits"
               w_ossl+=("$wall"); c_ossl+=("$cpu") ;;
            esac
        done
        pairs+=("$(awk -v a="${s_ours[-1]}" -v b="${s_plain[-1]}" 'BEGIN { printf "%.4f\n", (b > 0 ? a / b : 1) }')")
    done
    awk -v b="$bits" -v r="$runs" \
        -v wo="$(median_of "${w_ours[@]}")" -v ws="$(median_of "${w_ossl[@]}")" \
        -v co="$(median_of "${c_ours[@]}")" -v cs="$(median_of "${c_ossl[@]}")" \
        -v so="$(median_of "${s_ours[@]}")" -v sp="$(median_of "${s_plain[@]}")" -v q="$(median_of "${pairs[@]}")" \
        'BEGIN { printf "%6d %4d | %8.1f %8.1f %9.3f | %8.1f %8.1f %9.3f | %8.1f %8.1f %10.3f\n",
                 b, r, wo, ws, wo / ws, co, cs, co / cs, so, sp, q }'
done
