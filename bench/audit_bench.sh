#!/usr/bin/env bash
# Benchmarks of the audit, from seeded moduli (bench/moduli_generator.h),
# each figure written to a tab-separated file in DATA:
#  1. audit-bench-paired.tsv: paired runs on one file of PAIRED_COUNT
#     PAIRED_BITS-bit moduli with PLANTED shared primes, RUNS times in turn
#     (audit-bench-paired-BITS.tsv for other sizes than 1024): the
#     stand-in for the 2012 reference program (bench/reference_batch_gcd.h),
#     the library's whole audit of the file (reading, the default per-key
#     checks, the shared primes with the shipped lists of known primes), on
#     the same threads, and the program itself as a user runs it
#     (morvik -a --quiet --moduli FILE); wall, CPU and peak resident memory
#     of each run, the load average before it, then the medians and the
#     ratios of ours and the program's to the stand-in's. Every run must
#     flag exactly the planted moduli;
#  2. audit-bench-batch.tsv: the batch GCD alone over GCD_COUNT moduli of
#     each size in GCD_BITS, on one thread and on all;
#  3. audit-bench-big.tsv: a whole audit of BIG_COUNT 1024-bit moduli within
#     BIG_MEMORY_MIB, the moduli included (0 leaves it out);
#  4. audit-bench-checks.tsv: the per-key checks, keys per CPU-second over
#     CHECK_COUNT keys of each size in CHECK_BITS in the default and the
#     deep mode, and milliseconds per key for random moduli of each size in
#     UNUSUAL_BITS (past the full checks);
#  5. audit-bench-hostile.tsv: whole audits of SHARE_COUNT moduli sharing
#     one prime and of FLOOD_LINES lines of "3" by the library, the shared
#     checks alone on them, and morvik -a on them: wall seconds and peak
#     memory;
#  6. with PLOT set, audit-bench-scale.tsv and a plot of the batch GCD's
#     wall time (all threads, 1024 bits) against the number of moduli for
#     each count in SCALE_COUNTS, on log-log axes beside the n log^2 n model
#     scaled to the largest count measured.
#
#   bench/audit_bench.sh [BUILD_DIR]
# Settings (environment), defaults in brackets:
#   PAIRED_COUNT [100000]  PAIRED_BITS [1024]  RUNS [3]  PLANTED [5]
#   THREADS [all processors]
#   CORES [none]  a list for taskset (e.g. 0,1): every timed run is kept on
#     those processors, so that a busy machine disturbs them less
#   GCD_COUNT [100000]  GCD_BITS ["1024 2048"]
#   BIG_COUNT [1000000]  BIG_MEMORY_MIB [4096]
#   CHECK_COUNT [20000]  CHECK_BITS ["1024 2048"]  UNUSUAL_BITS ["16384 65536 100000"]
#   SHARE_COUNT [8000]  FLOOD_LINES [5000000]
#   (PAIRED_COUNT=0, GCD_COUNT=0, BIG_COUNT=0, CHECK_COUNT=0 or SHARE_COUNT=0
#   leaves that part out)
#   SCALE_COUNTS ["1000 3000 10000 30000 100000 300000 1000000"]
#   DATA [BUILD_DIR/audit-bench]  (DATA=docs for the figures the repository keeps)
#   WORK [a temporary directory]  where the moduli files go
#   PLOT  file.svg for the plot (gnuplot, installed when missing)
set -euo pipefail
build=${1:-build}
paired_count=${PAIRED_COUNT:-100000}
paired_bits=${PAIRED_BITS:-1024}
runs=${RUNS:-3}
planted=${PLANTED:-5}
threads=${THREADS:-$(nproc)}
gcd_count=${GCD_COUNT:-100000}
gcd_bits=${GCD_BITS:-1024 2048}
big_count=${BIG_COUNT:-1000000}
big_memory=${BIG_MEMORY_MIB:-4096}
check_count=${CHECK_COUNT:-20000}
check_bits=${CHECK_BITS:-1024 2048}
unusual_bits=${UNUSUAL_BITS:-16384 65536 100000}
share_count=${SHARE_COUNT:-8000}
flood_lines=${FLOOD_LINES:-5000000}
scale_counts=${SCALE_COUNTS:-1000 3000 10000 30000 100000 300000 1000000}
data=${DATA:-$build/audit-bench}
mkdir -p "$data"
work=${WORK:-$(mktemp -d)}
[ -n "${WORK:-}" ] || trap 'rm -rf "$work"' EXIT
pin=()
[[ -z ${CORES:-} ]] || pin=(taskset -c "$CORES")
files="$build/bench/audit_file_driver"
paired_tsv="$data/audit-bench-paired.tsv"
[[ $paired_bits -eq 1024 ]] || paired_tsv="$data/audit-bench-paired-$paired_bits.tsv"
load() { cut -d' ' -f1 /proc/loadavg; }
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors, $threads threads"

# Runs a driver under /usr/bin/time; prints its line and the peak resident
# MiB. Fails when the driver does.
timed() {
    local out
    out=$(/usr/bin/time -f 'peak %M' "${pin[@]}" "$@" 2>&1) || {
        echo "$out" >&2
        echo "$*: failed" >&2
        return 1
    }
    awk '/^peak/ { peak = $2 } !/^peak/ { line = $0 } END { printf "%s %.0f\n", line, peak / 1024 }' <<<"$out"
}

# The program itself on a moduli file, under /usr/bin/time: prints a line as
# the drivers do (moduli, flagged, groups and the phases unknown: -) and the
# peak resident MiB. Its status is the audit's (4: a key is vulnerable).
timed_program() {
    local out status=0
    out=$(/usr/bin/time -f 'time %e %U %S %M' "${pin[@]}" "$build/morvik" -a --quiet "${@:2}" --moduli "$1" 2>&1 >"$work/program.out") ||
        status=$?
    [[ $status -eq 0 || $status -eq 4 ]] || { echo "$out" >&2; echo "morvik -a: status $status" >&2; return 1; }
    local flagged moduli
    flagged=$(grep -c ' sharedprimes vulnerable: ' "$work/program.out" || true)
    moduli=$(wc -l <"$1")
    awk -v m="$moduli" -v f="$flagged" '/^time/ { printf "%s %s - - - - %s %.2f %.0f\n", m, f, $2, $3 + $4, $5 / 1024 }' <<<"$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# 1. Paired runs.
if [[ $paired_count -gt 0 ]]; then
    "$files" make "$work/paired.txt" "$paired_count" "$paired_bits" "$planted" 1
    printf 'run\tprogram\tload\tmoduli\tflagged\tgroups\tread_s\tchecks_s\tshared_s\twall_s\tcpu_s\tpeak_mib\n' \
        >"$paired_tsv"
    for run in $(seq 1 "$runs"); do
        for program in reference ours morvik; do
            before=$(load)
            if [[ $program == morvik ]]; then
                line=$(timed_program "$work/paired.txt")
            else
                line=$(timed "$files" "$program" "$work/paired.txt" "$threads")
            fi
            read -r moduli flagged groups read_s checks_s shared_s wall cpu peak <<<"$line"
            [[ $flagged -eq $((2 * planted)) ]] || { echo "$program flagged $flagged moduli, not $((2 * planted))" >&2; exit 1; }
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$run" "$program" "$before" "$moduli" "$flagged" \
                "$groups" "$read_s" "$checks_s" "$shared_s" "$wall" "$cpu" "$peak" | tee -a "$paired_tsv"
        done
    done
    for column in 10 11 12; do
        for program in reference ours morvik; do
            awk -F'\t' -v p="$program" -v c="$column" '$2 == p { print $c }' "$paired_tsv" | median \
                >"$work/median-$program-$column"
        done
    done
    {
        printf 'median\treference\t-\t%s\t%s\t1\t-\t-\t-\t%s\t%s\t%s\n' "$paired_count" "$((2 * planted))" \
            "$(cat "$work/median-reference-10")" "$(cat "$work/median-reference-11")" "$(cat "$work/median-reference-12")"
        printf 'median\tours\t-\t%s\t%s\t-\t-\t-\t-\t%s\t%s\t%s\n' "$paired_count" "$((2 * planted))" \
            "$(cat "$work/median-ours-10")" "$(cat "$work/median-ours-11")" "$(cat "$work/median-ours-12")"
        printf 'median\tmorvik\t-\t%s\t%s\t-\t-\t-\t-\t%s\t%s\t%s\n' "$paired_count" "$((2 * planted))" \
            "$(cat "$work/median-morvik-10")" "$(cat "$work/median-morvik-11")" "$(cat "$work/median-morvik-12")"
        for program in ours morvik; do
            printf 'ratio\t%s/reference\t-\t-\t-\t-\t-\t-\t-\t%s\t%s\t%s\n' "$program" \
                "$(awk -v a="$(cat "$work/median-$program-10")" -v b="$(cat "$work/median-reference-10")" 'BEGIN { printf "%.3f", a / b }')" \
                "$(awk -v a="$(cat "$work/median-$program-11")" -v b="$(cat "$work/median-reference-11")" 'BEGIN { printf "%.3f", a / b }')" \
                "$(awk -v a="$(cat "$work/median-$program-12")" -v b="$(cat "$work/median-reference-12")" 'BEGIN { printf "%.3f", a / b }')"
        done
    } | tee -a "$paired_tsv"
    rm -f "$work/paired.txt"
fi

# 2. The batch GCD alone.
if [[ $gcd_count -gt 0 ]]; then
    printf 'count\tbits\tthreads\tgroups\tplanted\tfound\twall_s\tcpu_s\tpeak_mib\n' >"$data/audit-bench-batch.tsv"
    for bits in $gcd_bits; do
        for t in 1 "$threads"; do
            # count bits threads groups planted found wrong make_s wall_s cpu_s peak_mib
            read -r c b t2 g p f _ _ w cpu m <<<"$(timed "$build/bench/batch_gcd_driver" "$gcd_count" "$bits" "$t" 0 "$planted")"
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$c" "$b" "$t2" "$g" "$p" "$f" "$w" "$cpu" "$m" |
                tee -a "$data/audit-bench-batch.tsv"
        done
    done
fi

# 3. A million moduli within a memory limit.
if [[ $big_count -gt 0 ]]; then
    "$files" make "$work/big.txt" "$big_count" 1024 "$planted" 1
    printf 'moduli\tmax_memory_mib\tload\tflagged\tgroups\tread_s\tchecks_s\tshared_s\twall_s\tcpu_s\tpeak_mib\n' \
        >"$data/audit-bench-big.tsv"
    before=$(load)
    read -r moduli flagged groups read_s checks_s shared_s wall cpu peak \
        <<<"$(timed "$files" ours "$work/big.txt" "$threads" "$big_memory")"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$moduli" "$big_memory" "$before" "$flagged" "$groups" \
        "$read_s" "$checks_s" "$shared_s" "$wall" "$cpu" "$peak" | tee -a "$data/audit-bench-big.tsv"
    # The program itself, as a user runs it, within the same limit.
    before=$(load)
    read -r moduli flagged groups read_s checks_s shared_s wall cpu peak \
        <<<"$(timed_program "$work/big.txt" --max-memory "${big_memory}M")"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\tmorvik\n' "$moduli" "$big_memory" "$before" "$flagged" "$groups" \
        "$read_s" "$checks_s" "$shared_s" "$wall" "$cpu" "$peak" | tee -a "$data/audit-bench-big.tsv"
    rm -f "$work/big.txt"
fi

# 4. The per-key checks.
if [[ $check_count -gt 0 ]]; then
    printf 'bits\tmode\tkeys\tkeys_per_cpu_s\tms_per_key\tcomposite_test_us\n' >"$data/audit-bench-checks.tsv"
    for bits in $check_bits; do
        for mode in default deep; do
            flag=()
            [[ $mode == deep ]] && flag=(--deep)
            count=$check_count
            [[ $mode == deep ]] && count=$((check_count / 10))
            read -r c b _ rate ms fermat_us <<<"$("$build/bench/audit_checks_driver" "$count" "$bits" 1 "${flag[@]}")"
            printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$b" "$mode" "$c" "$rate" "$ms" "$fermat_us" | tee -a "$data/audit-bench-checks.tsv"
        done
    done
    for bits in $unusual_bits; do
        for mode in default deep; do
            flag=(--random)
            [[ $mode == deep ]] && flag+=(--deep)
            read -r c b _ rate ms _ <<<"$("$build/bench/audit_checks_driver" 5 "$bits" 1 "${flag[@]}")"
            printf '%s\t%s random\t%s\t%s\t%s\t-\n' "$b" "$mode" "$c" "$rate" "$ms" | tee -a "$data/audit-bench-checks.tsv"
        done
    done
fi

# 5. Hostile inputs.
if [[ $share_count -gt 0 ]]; then
    printf 'input\trun\tmoduli\tflagged\twall_s\tcpu_s\tpeak_mib\n' >"$data/audit-bench-hostile.tsv"
    "$files" share "$work/share.txt" "$share_count" 1024
    awk -v n="$flood_lines" 'BEGIN { for (i = 0; i < n; i++) print 3 }' >"$work/flood.txt"
    for input in share flood; do
        # The whole audit, then the shared checks alone (the bookkeeping of
        # duplicates and shared factors, without the per-key findings), then
        # the program itself, which reports as it goes rather than holding
        # every key's findings (its default output: with -w each of the five
        # million duplicates would name 64 others, gigabytes of text).
        for program in ours shared morvik; do
            if [[ $program == morvik ]]; then
                read -r moduli flagged _ _ _ _ wall cpu peak <<<"$(timed_program "$work/$input.txt")"
            else
                read -r moduli flagged _ _ _ _ wall cpu peak <<<"$(timed "$files" "$program" "$work/$input.txt" "$threads")"
            fi
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$input" "$program" "$moduli" "$flagged" "$wall" "$cpu" "$peak" |
                tee -a "$data/audit-bench-hostile.tsv"
        done
    done
    rm -f "$work/share.txt" "$work/flood.txt"
fi

# 6. The batch GCD's time against the number of moduli.
if [[ -n ${PLOT:-} ]]; then
    printf 'count\twall_s\tcpu_s\tpeak_mib\tgroups\n' >"$data/audit-bench-scale.tsv"
    for count in $scale_counts; do
        read -r c _ _ g _ _ _ _ w cpu m <<<"$(timed "$build/bench/batch_gcd_driver" "$count" 1024 "$threads" 0 "$planted")"
        printf '%s\t%s\t%s\t%s\t%s\n' "$c" "$w" "$cpu" "$m" "$g" | tee -a "$data/audit-bench-scale.tsv"
    done
    if ! command -v gnuplot >/dev/null; then
        sudo_cmd=()
        [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
        "${sudo_cmd[@]}" apt-get update
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends gnuplot-nox
    fi
    # The model c n log2(n)^2, with c from the largest count measured.
    read -r top_n top_w < <(tail -n +2 "$data/audit-bench-scale.tsv" | sort -n | tail -n 1 | cut -f1,2)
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
plot [500:2000000] "$data/audit-bench-scale.tsv" using 1:2 every ::1 with linespoints lw 2 pt 7 title "morvik", \
     c * x * log(x)**2 with lines dt 2 lw 2 title "n log^2 n model"
GNUPLOT
    echo "plot in $PLOT"
fi
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg); figures in $data"
