#!/usr/bin/env bash
# morvik-mpi over seeded moduli files (bench/audit_file_driver make) on K
# ranks against morvik -a in one process on this machine: wall time of the
# whole run, CPU time of all ranks, peak memory of each rank (/usr/bin/time
# around each rank), and whether standard output and standard error are
# byte for byte those of the one process.
# Medians of REPEATS runs, the K side by side in one sitting.
#
#   bench/mpi_audit_bench.sh BUILD_DIR COUNT [BITS [REPEATS [K ...]]]
#
# Prints a table (K "-": morvik -a itself): K, wall_s, cpu_s (all ranks),
# busiest_s (CPU time of the busiest rank), speedup (wall of the one
# process / wall of K), efficiency (speedup / K), peak MiB of the largest
# rank, peak MiB of each rank, same (findings identical to 1 rank's).
# Set MPI_BENCH_BIND to a list of processors (taskset -c, and mpirun's
# --cpu-set: mpirun binds its ranks by itself otherwise) to hold every run
# to them; MPI_BENCH_PER_RANK=1 to give each K COUNT moduli per rank (weak
# scaling: one file for each K, morvik -a left out, "same" then compares
# with nothing and says "-"); MPI_BENCH_FIRST_CORE=C to run rank r alone on
# core C + r (a rankfile: one rank per core, one thread each).
set -euo pipefail
build=$1
count=$2
bits=${3:-1024}
repeats=${4:-3}
shift $(( $# < 4 ? $# : 4 ))
ranks_list=("$@")
[ ${#ranks_list[@]} -gt 0 ] || ranks_list=(1 2 4)
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export OMPI_MCA_btl_vader_single_copy_mechanism=none
bind=
[ -z "${MPI_BENCH_BIND:-}" ] || bind="taskset -c $MPI_BENCH_BIND"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

per_rank=${MPI_BENCH_PER_RANK:-0}
moduli_of() { if [ "$per_rank" = 1 ]; then echo "$work/moduli.$1"; else echo "$work/moduli"; fi; }
if [ "$per_rank" = 1 ]; then
    for k in "${ranks_list[@]}"; do
        "$build/bench/audit_file_driver" make "$work/moduli.$k" $((count * k)) "$bits" 5 >/dev/null
    done
else
    "$build/bench/audit_file_driver" make "$work/moduli" "$count" "$bits" 5 >/dev/null
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run_once()  # K REPEAT: one timed run; appends "wall cpu max per-rank" to $work/k$K
{
    local k=$1 r=$2 start end
    start=$(date +%s.%N)
    # Each rank's wrapper ends with 0: mpirun stops the ranks still running
    # when one ends with another status (4: a vulnerable key), and their
    # figures would be lost.
    # shellcheck disable=SC2016
    local where=(--oversubscribe ${MPI_BENCH_BIND:+--cpu-set "$MPI_BENCH_BIND"})
    if [ -n "${MPI_BENCH_FIRST_CORE:-}" ]; then
        for ((i = 0; i < k; i++)); do echo "rank $i=localhost slot=$((MPI_BENCH_FIRST_CORE + i))"; done >"$work/ranks.$k"
        where=(--rankfile "$work/ranks.$k")
    fi
    $bind mpirun -q "${where[@]}" -np "$k" sh -c \
        '/usr/bin/time -f "rank %e %U %S %M" -o "$0.$OMPI_COMM_WORLD_RANK" "$1" -a --moduli "$2"; exit 0' \
        "$work/time.$k.$r" "$build/morvik-mpi" "$(moduli_of "$k")" >"$work/out.$k.$r" 2>"$work/err.$k.$r" || true
    end=$(date +%s.%N)
    cat "$work"/time."$k"."$r".* 2>/dev/null | grep "^rank " >"$work/ranks.$k.$r" || true
    awk -v wall="$(echo "$end - $start" | bc)" '
        { c = $3 + $4; cpu += c; if (c > busiest) busiest = c; kib = $5; if (kib > most) most = kib
          per = per sprintf("%s%.0f", NR > 1 ? "/" : "", kib / 1024); each = each sprintf("%s%.1f", NR > 1 ? "/" : "", c) }
        END { printf "%.2f %.2f %.0f %s %.2f %s\n", wall, cpu, most / 1024, per, busiest, each }' "$work/ranks.$k.$r" >>"$work/k$k"
}

run_one_process()  # REPEAT: morvik -a itself, as run_once records a run
{
    local r=$1 start end
    start=$(date +%s.%N)
    $bind /usr/bin/time -f "rank %e %U %S %M" -o "$work/time.-.$r" "$build/morvik" -a --moduli "$work/moduli" \
        >"$work/out.-.$r" 2>"$work/err.-.$r" || true
    end=$(date +%s.%N)
    grep "^rank " "$work/time.-.$r" >"$work/ranks.-.$r"
    awk -v wall="$(echo "$end - $start" | bc)" '
        { printf "%.2f %.2f %.0f %.0f %.2f %.1f\n", wall, $3 + $4, $5 / 1024, $5 / 1024, $3 + $4, $3 + $4 }' "$work/ranks.-.$r" >>"$work/k-"
}

# One sitting: the one process and the K in turn within each repeat, so
# load from elsewhere falls on all of them alike.
for r in $(seq "$repeats"); do
    [ "$per_rank" = 1 ] || run_one_process "$r"
    for k in "${ranks_list[@]}"; do
        run_once "$k" "$r"
    done
done

printf "%-4s %8s %8s %9s %8s %10s %9s %-24s %s\n" K wall_s cpu_s busiest_s speedup efficiency peak_MiB \
    per_rank_MiB same
shown=(- "${ranks_list[@]}")
if [ "$per_rank" = 1 ]; then
    shown=("${ranks_list[@]}")
    cp "$work/k${ranks_list[0]}" "$work/k-"
fi
base=$(awk '{ print $1 }' "$work/k-" | median)
for k in "${shown[@]}"; do
    wall=$(awk '{ print $1 }' "$work/k$k" | median)
    cpu=$(awk '{ print $2 }' "$work/k$k" | median)
    busiest=$(awk '{ print $5 }' "$work/k$k" | median)
    peak=$(awk '{ print $3 }' "$work/k$k" | median)
    per=$(sort -k1,1g "$work/k$k" | awk -v n="$(wc -l <"$work/k$k")" 'NR == int((n + 1) / 2) { print $4 }')
    each=$(sort -k1,1g "$work/k$k" | awk -v n="$(wc -l <"$work/k$k")" 'NR == int((n + 1) / 2) { print $6 }')
    same=yes
    [ "$per_rank" = 0 ] || same=-
    for r in $(seq "$repeats"); do
        [ "$per_rank" = 0 ] || break
        cmp -s "$work/out.-.1" "$work/out.$k.$r" || same=no
        cmp -s "$work/err.-.1" "$work/err.$k.$r" || same=no
    done
    ranks=$k
    [ "$k" != - ] || ranks=1
    printf "%-4s %8s %8s %9s %8.2f %10.2f %9s %-24s %s\n" "$k" "$wall" "$cpu" "$busiest" "$(echo "$base / $wall" | bc -l)" \
        "$(echo "$base / $wall / $ranks" | bc -l)" "$peak" "$per" "$same $each"
done
first=-
[ "$per_rank" = 0 ] || first=${ranks_list[0]}
echo "findings: $(wc -l <"$work/out.$first.1") lines, $(grep -c vulnerable "$work/out.$first.1" || true) vulnerable"
