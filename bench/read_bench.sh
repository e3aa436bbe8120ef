#!/usr/bin/env bash
# Reading large inputs: morvik -l and morvik -a over one PEM file of COUNT
# public keys, for each count in COUNTS, so that the time per key shows
# whether reading grows with the file's size alone. With BASELINE, another
# build of morvik runs the same commands in the same rounds (the two in
# turn), and the last column is the ratio of the wall times. The file
# repeats one 2048-bit public key: reading costs the same whatever the keys
# are, and a run over it stays quiet without -w (duplicates are warnings).
#
#   bench/read_bench.sh [BUILD_DIR]
# Settings (environment):
#   COUNTS ["5000 20000 80000"]  RUNS [3]
#   BASELINE=path   another morvik (e.g. built from an older commit)
#   DATA=file       the medians as tab-separated values (default
#                   read-bench.tsv in the build directory)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
morvik=$build/morvik
[[ -x $morvik ]] || { echo "no $morvik: build morvik first" >&2; exit 1; }
baseline=${BASELINE:-}
[[ -z $baseline || -x $baseline ]] || { echo "BASELINE $baseline is not executable" >&2; exit 1; }
counts=${COUNTS:-5000 20000 80000}
runs=${RUNS:-3}
data=${DATA:-$build/read-bench.tsv}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors"

openssl genrsa -out "$work/key.pem" 2048 2>/dev/null
openssl rsa -in "$work/key.pem" -pubout -out "$work/one.pem" 2>/dev/null

# Prints wall seconds, processor seconds and peak MiB of one run.
timed() {
    local out status=0
    out=$(/usr/bin/time -f 'time %e %U %S %M' "$@" 2>&1 >/dev/null) || status=$?
    [[ $status -eq 0 ]] || { echo "$out" >&2; echo "$*: status $status" >&2; return 1; }
    awk '/^time/ { printf "%s %.2f %.0f\n", $2, $3 + $4, $5 / 1024 }' <<<"$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

programs=(morvik)
[[ -n $baseline ]] && programs+=(baseline)
printf 'keys\tbytes\tcommand\tprogram\twall_s\tcpu_s\tpeak_mib\tus_per_key\twall_ratio\n' >"$data"
for count in $counts; do
    file=$work/keys-$count.pem
    for _ in $(seq 1 "$count"); do cat "$work/one.pem"; done >"$file"
    bytes=$(stat -c %s "$file")
    for command in -l -a; do
        declare -A walls=() cpus=() peaks=()
        for _ in $(seq 1 "$runs"); do
            for program in "${programs[@]}"; do
                binary=$morvik
                [[ $program == baseline ]] && binary=$baseline
                read -r wall cpu peak <<<"$(timed "$binary" "$command" "$file")"
                walls[$program]+="$wall "
                cpus[$program]+="$cpu "
                peaks[$program]+="$peak "
            done
        done
        for program in "${programs[@]}"; do
            wall=$(tr ' ' '\n' <<<"${walls[$program]}" | grep . | median)
            cpu=$(tr ' ' '\n' <<<"${cpus[$program]}" | grep . | median)
            peak=$(tr ' ' '\n' <<<"${peaks[$program]}" | grep . | median)
            walls[$program.median]=$wall
            ratio=-
            [[ $program == baseline ]] && ratio=$(awk -v a="${walls[morvik.median]}" -v b="$wall" 'BEGIN { printf "%.3f", a / b }')
            per_key=$(awk -v w="$wall" -v n="$count" 'BEGIN { printf "%.0f", w * 1e6 / n }')
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$count" "$bytes" "morvik $command" "$program" "$wall" "$cpu" \
                "$peak" "$per_key" "$ratio" | tee -a "$data"
        done
        unset walls cpus peaks
    done
    rm -f "$file"
done
