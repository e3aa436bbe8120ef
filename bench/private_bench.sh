#!/usr/bin/env bash
# What auditing a private key costs beside its public half: morvik -a over
# COUNT fresh 2048-bit PEM private keys (PKCS#8) and over the same keys'
# public halves, in separate files of one directory each, RUNS times in
# turn. Prints the median processor time (user + system) of each run, the
# time a key once a run's start (morvik -a over one public key) is taken
# off, and the ratio private / public, which the default audit keeps at
# about 2. With BASELINE, another build of morvik runs the same commands in
# the same rounds.
#
#   bench/private_bench.sh [BUILD_DIR]
# Settings (environment):
#   COUNT [300]  RUNS [5]  BASELINE=path  another morvik (e.g. of an older commit)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${COUNT:-300}
runs=${RUNS:-5}
baseline=${BASELINE:-}
[[ -x $build/morvik ]] || { echo "no $build/morvik: build morvik first" >&2; exit 1; }
[[ -z $baseline || -x $baseline ]] || { echo "BASELINE $baseline is not executable" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors"
mkdir "$work/private" "$work/public"
for ((i = 0; i < count; i++)); do
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/private/k$i.pem" 2>/dev/null &
    (( (i + 1) % 6 == 0 )) && wait
done
wait
for ((i = 0; i < count; i++)); do
    openssl pkey -in "$work/private/k$i.pem" -pubout -out "$work/public/k$i.pem" 2>/dev/null
done

# CPU seconds of one run.
cpu() {
    /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null 2>&1 || true
    awk '{ printf "%.3f\n", $1 + $2 }' "$work/time"
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

programs=("$build/morvik")
[[ -n $baseline ]] && programs+=("$baseline")
for ((r = 0; r < runs; r++)); do
    for p in "${!programs[@]}"; do
        m=${programs[$p]}
        cpu "$m" -a --quiet "$work/public/k0.pem" >>"$work/start.$p"
        cpu "$m" -a --quiet "$work/public" >>"$work/public.$p"
        cpu "$m" -a --quiet "$work/private" >>"$work/private.$p"
    done
done
printf 'program\tstart CPU-s\tpublic CPU-s\tprivate CPU-s\tpublic ms/key\tprivate ms/key\tratio\n'
for p in "${!programs[@]}"; do
    start=$(median <"$work/start.$p")
    public=$(median <"$work/public.$p")
    private=$(median <"$work/private.$p")
    awk -v name="${programs[$p]}" -v s="$start" -v u="$public" -v v="$private" -v n="$count" 'BEGIN {
        a = (u - s) * 1000 / n; b = (v - s) * 1000 / n
        printf "%s\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.2f\n", name, s, u, v, a, b, (a > 0 ? b / a : 0) }'
done
