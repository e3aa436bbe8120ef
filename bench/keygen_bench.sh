#!/usr/bin/env bash
# Key generation against `openssl genrsa`, in two views, and the plot.
#
# MODE=driver (the default): the key generation code alone, from fixed
# pools. Times key generation with morvik's code on one thread and on all the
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
# MODE=process: whole processes, as a user runs them: `morvik -b BITS -f
# FILE -P '' -C bench` (real randomness from its seed file and the kernel,
# another key every run; progress printed; the key and its .pub saved; the
# fingerprint printed) against `openssl genrsa -out /dev/null BITS`, timed
# by bench/interleave, the order rotating from round to round. morvik runs
# under nss_wrapper with a temporary home (the real one is never touched),
# openssl without. Columns: medians of wall and processor time of each,
# morvik's mean wall time (the model's mean limit compares with that), the
# ratio of the medians; with LIMIT, the model's median limit and the
# measured median over it.
#
# MODE=plot: measures nothing; draws PLOT from the files below.
#
#   bench/keygen_bench.sh [BUILD_DIR]
# Settings (environment):
#   MODE=driver|process|plot
#   SIZES="1024 2048 4096 8192 16384"   key sizes, one table line each
#   RUNS=20, RUNS_<bits>=N              runs per size (ours)
#   OPENSSL_RUNS_<bits>=N               fewer openssl runs (it can take
#                                       minutes a key at the large sizes;
#                                       0 leaves it out)
#   BASELINE=path                       another keygen_driver (e.g. built from
#                                       an older commit) timed alongside
#                                       (MODE=process: another morvik),
#   BASELINE_ARGS="..."                 with these arguments after the seed
#   BASELINE_TITLE="..."                its name in the plot
#   BASELINE_RUNS_<bits>=N              fewer baseline runs (the first N)
#   DATA=file                           where the driver table's figures go
#                                       as tab-separated values (default
#                                       keygen_bench.tsv in the build dir)
#   PROCESS_DATA=file                   the same for MODE=process (default
#                                       keygen_process.tsv in the build dir)
#   APPEND=1                            add to DATA or PROCESS_DATA instead
#                                       of starting it afresh (one size at a
#                                       time; the plot draws every line)
#   LIMIT=file                          bench/keygen_limit's figures (its -o):
#                                       the process table sets the measured
#                                       time beside the limit; the plot
#                                       draws the limit
#   PLOT=file.svg                       also draw median wall time against
#                                       key size with gnuplot (installed
#                                       from Debian's gnuplot-nox if
#                                       missing), every line that DATA,
#                                       PROCESS_DATA and LIMIT hold
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
view=${MODE:-driver}
sizes=${SIZES:-1024 2048 4096 8192 16384}
data=${DATA:-$build_dir/keygen_bench.tsv}
process_data=${PROCESS_DATA:-$build_dir/keygen_process.tsv}
limit=${LIMIT:-}
[[ -z $limit || -s $limit ]] || { echo "LIMIT $limit is missing or empty" >&2; exit 1; }
case $view in
driver | process | plot) ;;
*) echo "MODE is driver, process or plot" >&2; exit 1 ;;
esac
[[ $view == plot ]] || command -v openssl >/dev/null || { echo "openssl not found" >&2; exit 1; }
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
mean() { awk '{ s += $1 } END { if (NR) printf "%.3f\n", s / NR }'; }


driver_mode() {
    driver=$build_dir/bench/keygen_driver
    [[ -x $driver ]] || { echo "no $driver: build the bench targets first" >&2; exit 1; }
    [[ -x /usr/bin/time ]] || { echo "/usr/bin/time not found (Debian package time)" >&2; exit 1; }
    baseline=${BASELINE:-}
    [[ -z $baseline || -x $baseline ]] || { echo "BASELINE $baseline is not executable" >&2; exit 1; }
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
}

# The limit column of the model's figures for bits, or "-".
limit_of() {
    local column=$1 bits=$2
    [[ -n $limit ]] || { echo -; return; }
    awk -F'\t' -v c="$column" -v b="$bits" 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == c) k = i; next }
        $1 == b && k { v = $k } END { print (v == "" ? "-" : v) }' "$limit"
}

# Median, mean or (with median) a column of the runs of one program in the
# rounds' raw figures, printed with one decimal; "-" when it has none.
column_stat() {
    local name=$1 column=$2 stat=$3 value
    value=$(awk -F'\t' -v n="$name" -v c="$column" '$1 == n { print $c }' "$scratch/raw" | "$stat")
    if [[ -n $value ]]; then printf '%.1f' "$value"; else printf -- -; fi
}
ratio_of() { awk -v a="$1" -v b="$2" -v p="$3" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%." p "f", a / b }'; }

process_mode() {
    local morvik=$build_dir/morvik interleave=$build_dir/bench/interleave baseline=${BASELINE:-}
    for program in "$morvik" "$interleave" $baseline; do
        [[ -x $program ]] || { echo "no $program: build morvik and the bench targets first" >&2; exit 1; }
    done
    local wrapper
    wrapper=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)/libnss_wrapper.so
    [[ -f $wrapper ]] || { echo "nss_wrapper is not installed ($wrapper)" >&2; exit 1; }
    mkdir -p "$scratch/home"
    printf 'tester:x:%d:%d:Tester:%s:/bin/sh\n' "$(id -u)" "$(id -g)" "$scratch/home" >"$scratch/passwd"
    printf 'testers:x:%d:\n' "$(id -g)" >"$scratch/group"
    # An existing key file is overwritten: the question is answered yes.
    echo y >"$scratch/yes"
    local -a env=(LD_PRELOAD="$wrapper" NSS_WRAPPER_PASSWD="$scratch/passwd" NSS_WRAPPER_GROUP="$scratch/group")

    echo "machine: $(nproc) processors; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
    printf '%6s %4s %4s | %9s %9s %9s %9s | %9s %9s | %7s %7s | %9s %7s\n' bits runs ossl morvik mean openssl base \
        morvik openssl /ossl /base limit /limit
    printf '%16s | %-39s | %-19s | %-15s | %-17s\n' "" "wall ms (median; morvik's mean)" "cpu ms" "" \
        "model, all threads"
    if [[ ${APPEND:-0} != 1 || ! -s $process_data ]]; then
        printf 'bits\truns\topenssl_runs\twall_morvik\twall_morvik_mean\twall_openssl\twall_base\tcpu_morvik\tcpu_openssl\tratio_openssl\tratio_base\tlimit_median_ms\tratio_limit\n' >"$process_data"
    fi
    for bits in $sizes; do
        local runs_var=RUNS_$bits ossl_var=OPENSSL_RUNS_$bits
        local runs=${!runs_var:-${RUNS:-20}}
        local ossl_runs=${!ossl_var:-$runs}
        ((ossl_runs <= runs)) || ossl_runs=$runs
        local -a ours=(morvik "${env[@]}" "$morvik" -b "$bits" -f "$scratch/key" -P '' -C bench)
        local -a theirs=(openssl openssl genrsa -out /dev/null "$bits")
        local -a base=(base "${env[@]}" "$baseline" -b "$bits" -f "$scratch/base-key" -P '' -C bench)
        : >"$scratch/raw"
        # One unmeasured run first: the seed file is made, the caches warm.
        "$interleave" -n 1 -w 0 -i "$scratch/yes" -r /dev/null -- "${ours[@]}" >/dev/null
        for ((i = 0; i < runs; i++)); do
            local -a round=()
            for ((k = 0; k < 3; k++)); do
                case $(((i + k) % 3)) in
                0) round+=(-- "${ours[@]}") ;;
                1) ((i >= ossl_runs)) || round+=(-- "${theirs[@]}") ;;
                2) [[ -z $baseline ]] || round+=(-- "${base[@]}") ;;
                esac
            done
            "$interleave" -n 1 -w 0 -i "$scratch/yes" -r "$scratch/round" "${round[@]}" >/dev/null
            cat "$scratch/round" >>"$scratch/raw"
        done
        local wm mm wo wb cm co limit_ms
        wm=$(column_stat morvik 3 median) mm=$(column_stat morvik 3 mean) cm=$(column_stat morvik 4 median)
        wo=$(column_stat openssl 3 median) co=$(column_stat openssl 4 median) wb=$(column_stat base 3 median)
        limit_ms=$(limit_of limit_median_ms "$bits")
        local ro rb rl
        ro=$(ratio_of "$wm" "$wo" 3) rb=$(ratio_of "$wm" "$wb" 3) rl=$(ratio_of "$wm" "$limit_ms" 2)
        printf '%6d %4d %4d | %9s %9s %9s %9s | %9s %9s | %7s %7s | %9s %7s\n' "$bits" "$runs" "$ossl_runs" \
            "$wm" "$mm" "$wo" "$wb" "$cm" "$co" "$ro" "$rb" "$limit_ms" "$rl"
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$bits" "$runs" "$ossl_runs" \
            "$wm" "$mm" "$wo" "$wb" "$cm" "$co" "$ro" "$rb" "$limit_ms" "$rl" >>"$process_data"
    done
    echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg); figures in $process_data"
}

case $view in
driver) driver_mode ;;
process) process_mode ;;
esac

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
        local source=$1 column=$2 title=$3 style=$4 file=$scratch/series${#plots[@]}
        awk -F'\t' -v c="$column" 'NR > 1 && $c != "-" && $c != "" { print $1, $c / 1000 }' "$source" | sort -n >"$file"
        [[ -s $file ]] && plots+=("\"$file\" using 1:2 with linespoints lw 2 $style title \"$title\"")
        return 0
    }
    if [[ -s $data ]]; then
        series "$data" 5 "openssl genrsa" "pt 7"
        series "$data" 6 "${BASELINE_TITLE:-baseline}" "pt 4"
        series "$data" 3 "morvik, one thread" "pt 5"
        series "$data" 4 "morvik, all threads" "pt 9"
    fi
    [[ ! -s $process_data ]] || series "$process_data" 4 "morvik, whole process" "pt 11"
    [[ -z $limit ]] || series "$limit" 8 "least work (model), all threads" "dt 2 pt 1"
    sizes_plotted=$(cat "$data" "$process_data" 2>/dev/null | awk -F'\t' '$1 ~ /^[0-9]+$/ { print $1 }' | sort -n | uniq)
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
