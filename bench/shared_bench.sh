#!/usr/bin/env bash
# The shared-prime bookkeeping when many moduli share one factor: the shared
# checks alone (audit_file_driver shared: the batch GCD, the duplicates, the
# shared factors and the lists of others) over COUNTS moduli of 1024 bits
# that all share one factor, in this build and in an older one (OLD_BUILD),
# run in turn RUNS times each; wall seconds of every run, then the medians
# and their ratio, in DATA/shared-bench.tsv. Two shapes of file:
#   three  3 times a random odd number (a fleet of junk moduli, every one
#          divisible by 3, sharing besides whatever small primes chance gives)
#   prime  one 512-bit prime times a random odd 512-bit number (a random
#          cofactor, so the moduli share small primes by chance as well)
# A run past TIMEOUT seconds is stopped and written as "timeout" (its median
# then too when most runs are).
#
#   bench/shared_bench.sh [BUILD_DIR]
# Settings (environment), defaults in brackets:
#   OLD_BUILD [/work/main/build]  COUNTS ["20000 40000 100000"]
#   SHAPES ["three prime"]  RUNS [3]  THREADS [4]  TIMEOUT [600]
#   DATA [BUILD_DIR/shared-bench]  WORK [a temporary directory]
set -euo pipefail
build=${1:-build}
old=${OLD_BUILD:-/work/main/build}
counts=${COUNTS:-20000 40000 100000}
shapes=${SHAPES:-three prime}
runs=${RUNS:-3}
threads=${THREADS:-4}
limit=${TIMEOUT:-600}
data=${DATA:-$build/shared-bench}
mkdir -p "$data"
work=${WORK:-$(mktemp -d)}
[ -n "${WORK:-}" ] || trap 'rm -rf "$work"' EXIT
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $threads threads"

# COUNT moduli of SHAPE, seeded, one hexadecimal modulus a line.
make_moduli() {
    python3 - "$1" "$2" <<'EOF'
import random, sys
shape, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(33)
def odd(bits):
    return rng.getrandbits(bits) | (1 << (bits - 1)) | 1
def probable_prime(n):
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True
if shape == "three":
    factor, rest = 3, 1022
else:
    factor = odd(512)
    while not probable_prime(factor):
        factor = odd(512)
    rest = 512
out = sys.stdout
for _ in range(count):
    out.write("%x\n" % (factor * odd(rest)))
EOF
}

# Wall seconds of one shared-checks run of a build on a file, or "timeout".
run_once() {
    local line
    if ! line=$(timeout "$limit" "$1/bench/audit_file_driver" shared "$2" "$threads"); then
        echo timeout
        return
    fi
    awk '{ print $7 }' <<<"$line"
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

out="$data/shared-bench.tsv"
printf 'shape\tmoduli\trun\tbuild\tload\twall_s\n' >"$out"
summary=()
for shape in $shapes; do
    for count in $counts; do
        file="$work/$shape-$count.txt"
        make_moduli "$shape" "$count" >"$file"
        declare -a new_times=() old_times=()
        for run in $(seq 1 "$runs"); do
            for which in new old; do
                dir=$build
                [[ $which == old ]] && dir=$old
                load=$(cut -d' ' -f1 /proc/loadavg)
                t=$(run_once "$dir" "$file")
                printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$shape" "$count" "$run" "$which" "$load" "$t" | tee -a "$out"
                if [[ $which == new ]]; then new_times+=("$t"); else old_times+=("$t"); fi
            done
        done
        # A timeout counts as the limit, so a median of mostly timeouts reads
        # as one.
        to_limit() { sed "s/^timeout$/$limit/"; }
        new_median=$(printf '%s\n' "${new_times[@]}" | to_limit | median)
        old_median=$(printf '%s\n' "${old_times[@]}" | to_limit | median)
        [[ $new_median == "$limit" ]] && new_median=timeout
        [[ $old_median == "$limit" ]] && old_median=">=$limit"
        ratio=$(awk -v a="${old_median#>=}" -v b="$new_median" 'BEGIN { if (b + 0 > 0) printf "%.1f", a / b; else print "-" }')
        summary+=("$(printf 'median\t%s\t%s\tnew %s\told %s\tratio %s' "$shape" "$count" "$new_median" "$old_median" "$ratio")")
        rm -f "$file"
    done
done
printf '%s\n' "${summary[@]}" | tee -a "$out"
