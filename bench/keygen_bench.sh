#!/usr/bin/env bash
# Times key generation with morvik's code on one thread and on all the
# threads it chooses, against `openssl genrsa`, interleaved in one run so that
# all see the same machine load (the order rotates from run to run), and
# prints per size the medians, the ratios and the peak memory. Ours runs
# from fixed pools (bench/keygen_driver with a random seed per run, the same
# seed for both of ours), so the pair does the same work, and with GMP
# allocating through the wiping functions, as in the tool; the two must print
# the same trace, or the script stops. Keys of more than 7680 bits draw past
# the pool's 960 fixed bytes (a refill mixes in the clock), so there ours
# runs the driver's "search" mode: the key's two prime searches from starting
# points fixed by the seed, without the key's derivation and self-test (a few
# per cent of the time); such lines are marked "s".
#
# Columns (medians over the runs; times per process, start-up included):
#   wall ms    one thread, all threads, openssl [, BASELINE]
#   cpu ms     processor time (user + system): one, all, openssl
#   all/one    median of the paired per-run ratios, wall and cpu
#   vs ossl    all/openssl and one/openssl, wall (ratio of the medians)
#   vs base    all/BASELINE, wall (paired), when BASELINE is given
#   MiB        peak resident memory of one more all-threads run
#
#   bench/keygen_bench.sh [BUILD_DIR]
# Settings (environment):
#   SIZES="1024 2048 4096 8192 16384"   key sizes, one table line each
#   RUNS=20, RUNS_<bits>=N              runs per size (ours)
#   OPENSSL_RUNS_<bits>=N               fewer openssl runs (it can take
#                                       minutes a key at the large sizes)
#   BASELINE=path                       another keygen_driver (e.g. built from
#                                       an older commit) timed alongside,
#   BASELINE_ARGS="..."                 with these arguments after the seed
#   BASELINE_TITLE="..."                its name in the plot
#   BASELINE_RUNS_<bits>=N              fewer baseline runs (the first N)
#   DATA=file                           where the table's figures go as
#                                       tab-separated values (default
#                                       keygen_bench.tsv in the build dir)
#   APPEND=1                            add to DATA instead of starting it
#                                       afresh (one size at a time; the plot
#                                       draws every line of DATA)
#   PLOT=file.svg                       also draw median wall time against
#                                       key size with gnuplot (installed
#                                       from Debian's gnuplot-nox if missing)
set -euo pipefail

build_dir=${1:-build}
driver=$build_dir/bench/keygen_driver
[[ -x $driver ]] || { echo "no $driver: build the bench targets first" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl not found" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time not found (Debian package time)" >&2; exit 1; }
baseline=${BASELINE:-}
[[ -z $baseline || -x $baseline ]] || { echo "BASELINE $baseline is not executable" >&2; exit 1; }

sizes=${SIZES:-1024 2048 4096 8192 16384}
data=${DATA:-$build_dir/keygen_bench.tsv}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs a command; sets wall and cpu (ms, from the shell's own timer). Its
# standard output goes to $out when set.
measure() {
    local TIMEFORMAT='%3R %3U %3S' timing
    timing=$( { time "$@" >"${out:-/dev/null}" 2>"$scratch/err"; } 2>&1 ) ||
        { echo "failed: $*" >&2; cat "$scratch/err" >&2; exit 1; }
    read -r wall cpu <<<"$(awk '{ printf "%.1f %.1f\n", $1 * 1000, ($2 + $3) * 1000 }' <<<"$timing")"
}

# Peak resident memory (KiB) of a command, in a run of its own.
peak_memory() {
    /usr/bin/time -o "$scratch/time" -f '%M' "$@" >/dev/null 2>&1
    cat "$scratch/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
median_of() { printf '%s\n' "$@" | median; }
# Median of the per-run ratios of two equally long lists given as "a1 a2 ... -- b1 b2 ...".
paired() {
    local -a a=() b=()
    while [[ $1 != -- ]]; do a+=("$1"); shift; done
    shift
    b=("$@")
    for i in "${!a[@]}"; do awk -v x="${a[i]}" -v y="${b[i]}" 'BEGIN { printf "%.4f\n", (y > 0 ? x / y : 0) }'; done | median
}

echo "machine: $(nproc) processors; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%6s %4s | %9s %9s %9s %9s | %9s %9s %9s | %6s %6s | %6s %6s | %6s | %5s\n' bits runs \
    one all openssl base one all openssl wall cpu all one all MiB
printf '%11s | %-39s | %-29s | %-13s | %-13s | %-6s |\n' "" "wall ms" "cpu ms" "all/one" "vs openssl" "vs base"
if [[ ${APPEND:-0} != 1 || ! -s $data ]]; then
    printf 'bits\truns\twall_one\twall_all\twall_openssl\twall_base\tcpu_one\tcpu_all\tcpu_openssl\tall_one_wall\tall_one_cpu\tmax_rss_kib\n' >"$data"
fi
for bits in $sizes; do
    runs_var=RUNS_$bits
    runs=${!runs_var:-${RUNS:-20}}
    ossl_var=OPENSSL_RUNS_$bits
    ossl_runs=${!ossl_var:-$runs}
    base_var=BASELINE_RUNS_$bits
    base_runs=${!base_var:-$runs}
    w_one=() w_all=() w_ossl=() w_base=() c_one=() c_all=() c_ossl=()
    mode='' mark=" "
    if ((bits > 7680)); then
        mode=search mark=s
    fi
    for ((i = 0; i < runs; i++)); do
        seed=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
        for ((k = 0; k < 4; k++)); do
            # shellcheck disable=SC2086
            case $(((i + k) % 4)) in
            0) out=$scratch/one measure "$driver" "$bits" "$seed" $mode wiping threads=1
               w_one+=("$wall"); c_one+=("$cpu") ;;
            1) out=$scratch/all measure "$driver" "$bits" "$seed" $mode wiping
               w_all+=("$wall"); c_all+=("$cpu") ;;
            2) if ((i < ossl_runs)); then
                   measure openssl genrsa -out /dev/null "$bits"
                   w_ossl+=("$wall"); c_ossl+=("$cpu")
               fi ;;
            3) if [[ -n $baseline ]] && ((i < base_runs)); then
                   # shellcheck disable=SC2086
                   out=$scratch/base measure "$baseline" "$bits" "$seed" $mode ${BASELINE_ARGS:-}
                   w_base+=("$wall")
               fi ;;
            esac
        done
        # From the same pool, every run of ours searched the same way.
        cmp -s "$scratch/one" "$scratch/all" || { echo "one thread and all threads printed different traces" >&2; exit 1; }
        if [[ -n $baseline ]] && ((i < base_runs)); then
            cmp -s "$scratch/one" "$scratch/base" || echo "note: the baseline printed another trace (seed $seed)" >&2
            rm -f "$scratch/base"
        fi
    done
    # shellcheck disable=SC2086
    max_rss=$(peak_memory "$driver" "$bits" "$seed" $mode wiping)
    wo=$(median_of "${w_one[@]}") wa=$(median_of "${w_all[@]}")
    co=$(median_of "${c_one[@]}") ca=$(median_of "${c_all[@]}")
    # openssl may be left out at the largest sizes (OPENSSL_RUNS_<bits>=0).
    ws=- cs=-
    if ((${#w_ossl[@]} > 0)); then
        ws=$(median_of "${w_ossl[@]}") cs=$(median_of "${c_ossl[@]}")
    fi
    rw=$(paired "${w_all[@]}" -- "${w_one[@]}") rc=$(paired "${c_all[@]}" -- "${c_one[@]}")
    wb=- rb=-
    if ((${#w_base[@]} > 0)); then
        wb=$(median_of "${w_base[@]}")
        rb=$(paired "${w_all[@]:0:${#w_base[@]}}" -- "${w_base[@]}")
    fi
    awk -v b="$bits" -v s="$mark" -v r="$runs" -v wo="$wo" -v wa="$wa" -v ws="$ws" -v wb="$wb" -v co="$co" -v ca="$ca" \
        -v cs="$cs" -v rw="$rw" -v rc="$rc" -v rb="$rb" -v m="$max_rss" \
        'function f(x, p) { return x == "-" ? "-" : sprintf("%." p "f", x) }
         BEGIN { printf "%5d%s %4d | %9.1f %9.1f %9s %9s | %9.1f %9.1f %9s | %6.3f %6.3f | %6s %6s | %6s | %5.1f\n",
                 b, s, r, wo, wa, f(ws, 1), wb, co, ca, f(cs, 1), rw, rc, (ws == "-" ? "-" : f(wa / ws, 3)),
                 (ws == "-" ? "-" : f(wo / ws, 3)), f(rb, 3), m / 1024 }'
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$bits" "$runs" "$wo" "$wa" "$ws" "$wb" "$co" "$ca" "$cs" \
        "$rw" "$rc" "$max_rss" >>"$data"
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg); figures in $data"

if [[ -n ${PLOT:-} ]]; then
    if ! command -v gnuplot >/dev/null; then
        sudo_cmd=()
        [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
        "${sudo_cmd[@]}" apt-get update
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends gnuplot-nox
    fi
    # One file per line of the plot: size and seconds, sorted by size,
    # without the sizes that line has no figure for.
    plots=()
    series() {
        local column=$1 title=$2 style=$3 file=$scratch/series$1
        awk -F'\t' -v c="$column" 'NR > 1 && $c != "-" && $c != "" { print $1, $c / 1000 }' "$data" | sort -n >"$file"
        [[ -s $file ]] && plots+=("\"$file\" using 1:2 with linespoints lw 2 $style title \"$title\"")
        return 0
    }
    series 5 "openssl genrsa" "pt 7"
    series 6 "${BASELINE_TITLE:-baseline}" "pt 4"
    series 3 "morvik, one thread" "pt 5"
    series 4 "morvik, all threads" "pt 9"
    sizes_plotted=$(awk -F'\t' 'NR > 1 { print $1 }' "$data" | sort -n | uniq)
    gnuplot <<EOF
set terminal svg size 720,480 dynamic enhanced font "sans,12" background rgb "white"
set output "$PLOT"
set title "RSA key generation: median wall time per process"
set xlabel "key size (bits)"
set ylabel "seconds"
set logscale xy
set xrange [$(head -n 1 <<<"$sizes_plotted") * 0.85 : $(tail -n 1 <<<"$sizes_plotted") * 1.15]
set xtics ($(awk '{ printf "%s\"%s\" %s", (NR > 1 ? ", " : ""), $1, $1 }' <<<"$sizes_plotted"))
set key top left Left reverse
set grid
plot $(printf '%s, ' "${plots[@]}" | sed 's/, $//')
EOF
    echo "plot in $PLOT"
fi
