#!/usr/bin/env bash
# Benchmarks of the audit, from seeded moduli (bench/moduli_generator.h):
#  1. the batch GCD over GCD_COUNT moduli of each size in GCD_BITS, on one
#     thread and on all, with planted shared primes that must all be found:
#     wall and CPU seconds and peak resident memory per run (the moduli
#     themselves included, their making not timed);
#  2. the same over BIG_COUNT 1024-bit moduli within BIG_MEMORY_MIB, and,
#     with CLASSICAL set, the textbook remainder tree over GCD_COUNT 1024-bit
#     moduli on one thread, for comparison;
#  3. the per-key checks over CHECK_COUNT keys of each size in CHECK_BITS:
#     keys per CPU-second, and what the one test that shows a modulus is
#     composite (a base-2 Fermat test) costs a key on its own;
#  4. with PLOT set, batch GCD wall time (all threads, 1024 bits) against
#     the number of moduli for each count in SCALE_COUNTS, on log-log axes
#     beside the n log^2 n model scaled to the largest count measured.
#
#   bench/audit_bench.sh [BUILD_DIR]
# Settings (environment), defaults in brackets:
#   GCD_COUNT [100000]  GCD_BITS ["1024 2048"]  PLANTED [10]
#   BIG_COUNT [1000000] (0 leaves it out)  BIG_MEMORY_MIB [4096]  CLASSICAL
#   CHECK_COUNT [10000]  CHECK_BITS ["1024 2048"]
#   SCALE_COUNTS ["1000 3000 10000 30000 100000 300000 1000000"]
#   DATA [BUILD_DIR/audit-bench]  where the figures go, tab-separated
#   PLOT  file.svg for the plot (gnuplot, installed when missing)
set -euo pipefail
build=${1:-build}
gcd_count=${GCD_COUNT:-100000}
gcd_bits=${GCD_BITS:-1024 2048}
planted=${PLANTED:-10}
big_count=${BIG_COUNT:-1000000}
big_memory=${BIG_MEMORY_MIB:-4096}
check_count=${CHECK_COUNT:-10000}
check_bits=${CHECK_BITS:-1024 2048}
scale_counts=${SCALE_COUNTS:-1000 3000 10000 30000 100000 300000 1000000}
data=${DATA:-$build/audit-bench}
mkdir -p "$data"
threads=$(nproc)
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $threads processors"

# Runs the batch GCD driver under /usr/bin/time; prints its line and the
# peak resident MiB. Fails when a planted prime was missed or a wrong one found.
gcd_run() {
    local out
    out=$(/usr/bin/time -f 'peak %M' "$build/bench/batch_gcd_driver" "$@" 2>&1) || {
        echo "$out" >&2
        echo "batch_gcd_driver $*: failed" >&2
        return 1
    }
    awk '/^peak/ { peak = $2 } !/^peak/ { line = $0 } END { printf "%s %.0f\n", line, peak / 1024 }' <<<"$out"
}

printf '%-8s %-5s %-7s %-6s %-8s %-8s %-8s %-8s\n' count bits threads groups found wall_s cpu_s peak_MiB
: >"$data/batch.tsv"
emit() {
    # count bits threads groups planted found wrong make_s wall_s cpu_s peak_mib
    read -r c b t g p f _ _ w cpu m <<<"$1"
    printf '%-8s %-5s %-7s %-6s %-8s %-8s %-8s %-8s\n' "$c" "$b" "$t" "$g" "$f/$p" "$w" "$cpu" "$m"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$c" "$b" "$t" "$g" "$p" "$f" "$w" "$cpu" "$m" >>"$data/batch.tsv"
}
for bits in $gcd_bits; do
    for t in 1 "$threads"; do
        emit "$(gcd_run "$gcd_count" "$bits" "$t" 0 "$planted")"
    done
done
big_line=
if [[ $big_count -gt 0 ]]; then
    big_line=$(gcd_run "$big_count" 1024 "$threads" "$big_memory" "$planted")
    emit "$big_line"
fi
if [[ -n ${CLASSICAL:-} ]]; then
    echo "textbook remainder tree:"
    emit "$(gcd_run --classical "$gcd_count" 1024 1 0 "$planted")"
fi

echo
printf '%-8s %-5s %-14s %-20s\n' keys bits keys_per_cpu_s composite_test_us
for bits in $check_bits; do
    read -r c b _ rate fermat_us <<<"$("$build/bench/audit_checks_driver" "$check_count" "$bits")"
    printf '%-8s %-5s %-14s %-20s\n' "$c" "$b" "$rate" "$fermat_us"
done

if [[ -n ${PLOT:-} ]]; then
    : >"$data/scale.tsv"
    for count in $scale_counts; do
        # The large run above stands for its count.
        line=$big_line
        [[ $count == "$big_count" && -n $line ]] || line=$(gcd_run "$count" 1024 "$threads" "$big_memory" "$planted")
        read -r c _ _ g _ _ _ _ w cpu m <<<"$line"
        printf '%s\t%s\t%s\t%s\t%s\n' "$c" "$w" "$cpu" "$m" "$g" | tee -a "$data/scale.tsv"
    done
    if ! command -v gnuplot >/dev/null; then
        sudo_cmd=()
        [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
        "${sudo_cmd[@]}" apt-get update
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends gnuplot-nox
    fi
    # The model c n log2(n)^2, with c from the largest count measured.
    read -r top_n top_w < <(sort -n "$data/scale.tsv" | tail -n 1 | cut -f1,2)
    gnuplot <<GNUPLOT
set terminal svg size 720,480 dynamic enhanced font "sans,12" background rgb "white"
set output "$PLOT"
set title "Batch GCD, 1024-bit moduli, all threads: wall time"
set xlabel "moduli"
set ylabel "seconds"
set logscale xy
set key top left Left reverse
set grid
c = $top_w / ($top_n * log($top_n)**2)
plot [500:2000000] "$data/scale.tsv" using 1:2 with linespoints lw 2 pt 7 title "morvik", \
     c * x * log(x)**2 with lines dt 2 lw 2 title "n log^2 n model"
GNUPLOT
    echo "plot in $PLOT"
fi
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg); figures in $data"
