#!/usr/bin/env bash
# Times key generation with morvik's code and with `openssl genrsa`,
# interleaved in one run so that both see the same machine load, and prints
# per size the medians and the ratio ours/openssl. With the plain search
# column (default on), each run also generates the same key (same seed, so
# the same starting points) with the extra filter behind the sieve turned
# off, and the paired ratio filtered/plain is reported.
#
#   bench/keygen_bench.sh [BUILD_DIR]
#   SIZES="1024 2048 4096" RUNS_1024=40 RUNS_2048=30 RUNS_4096=15 PLAIN=1
set -euo pipefail

build_dir=${1:-build}
driver=$build_dir/bench/keygen_driver
[[ -x $driver ]] || { echo "no $driver: build the bench targets first" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl not found" >&2; exit 1; }

sizes=${SIZES:-1024 2048 4096}
plain=${PLAIN:-1}

now_ns() { date +%s%N; }

# Wall time of one command in milliseconds (3 decimals), output discarded.
time_ms() {
    local start end
    start=$(now_ns)
    "$@" >/dev/null 2>&1
    end=$(now_ns)
    awk -v d=$((end - start)) 'BEGIN { printf "%.3f\n", d / 1e6 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

if [[ $plain == 1 ]]; then
    printf '%6s %5s %12s %12s %12s %10s %10s %12s\n' bits runs "ours ms" "plain ms" "openssl ms" ours/plain "(paired)" ours/openssl
else
    printf '%6s %5s %12s %12s %12s\n' bits runs "ours ms" "openssl ms" ours/openssl
fi
for bits in $sizes; do
    runs_var=RUNS_$bits
    default_runs=15
    case $bits in 1024) default_runs=40 ;; 2048) default_runs=30 ;; 8192) default_runs=5 ;; esac
    runs=${!runs_var:-$default_runs}
    ours=() plains=() ossl=() pairs=()
    for ((i = 0; i < runs; i++)); do
        seed=$(od -An -tx1 -N64 /dev/urandom | tr -d ' \n')
        # Alternate the order so a drift in load does not favour one side.
        if ((i % 2 == 0)); then
            t_ours=$(time_ms "$driver" "$bits" "$seed")
            [[ $plain == 1 ]] && t_plain=$(time_ms "$driver" "$bits" "$seed" plain)
            t_ossl=$(time_ms openssl genrsa "$bits")
        else
            t_ossl=$(time_ms openssl genrsa "$bits")
            [[ $plain == 1 ]] && t_plain=$(time_ms "$driver" "$bits" "$seed" plain)
            t_ours=$(time_ms "$driver" "$bits" "$seed")
        fi
        ours+=("$t_ours")
        ossl+=("$t_ossl")
        if [[ $plain == 1 ]]; then
            plains+=("$t_plain")
            pairs+=("$(awk -v a="$t_ours" -v b="$t_plain" 'BEGIN { printf "%.4f\n", a / b }')")
        fi
    done
    m_ours=$(printf '%s\n' "${ours[@]}" | median)
    m_ossl=$(printf '%s\n' "${ossl[@]}" | median)
    if [[ $plain == 1 ]]; then
        m_plain=$(printf '%s\n' "${plains[@]}" | median)
        m_pair=$(printf '%s\n' "${pairs[@]}" | median)
        awk -v b="$bits" -v r="$runs" -v o="$m_ours" -v p="$m_plain" -v s="$m_ossl" -v q="$m_pair" \
            'BEGIN { printf "%6d %5d %12.1f %12.1f %12.1f %10.3f %10.3f %12.3f\n", b, r, o, p, s, o / p, q, o / s }'
    else
        awk -v b="$bits" -v r="$runs" -v o="$m_ours" -v s="$m_ossl" \
            'BEGIN { printf "%6d %5d %12.1f %12.1f %12.3f\n", b, r, o, s, o / s }'
    fi
done
