#!/usr/bin/env bash
# Start-up and the short commands as whole processes, side by side
# (bench/interleave: every round runs each command once, the order rotating,
# so that all see the same load): the plain program that looks up the user
# and prints a usage line (bench/startup_reference) beside `morvik -x`, and
# -p, -c, -e pub and -l on a 2048-bit key; with BASELINE, another build of
# morvik runs the same commands in the same rounds. Everything runs under
# nss_wrapper with a temporary home, as the tests run the tool; the plain
# program also runs without it, which shows what the wrapper's user lookup
# costs.
#
#   bench/startup_bench.sh [BUILD_DIR]
# Settings (environment):
#   RUNS=40            rounds
#   BASELINE=path      another morvik (e.g. built from an older commit)
#   PASSPHRASE=...     the key's passphrase; -p sets it again, so a
#                      non-empty one is rated each time (default: a strong
#                      one); "-p, empty" changes an unprotected copy
#   DATA=file          the medians as tab-separated values (default
#                      startup_bench.tsv in the build directory)
#
# Columns: medians of wall and processor time (user + system, from the
# kernel's accounting of the child) and minor page faults; "- plain" is
# the wall-time difference to the plain program under the wrapper, "/ base"
# the wall-time ratio to the same command of BASELINE.
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
morvik=$build_dir/morvik
interleave=$build_dir/bench/interleave
reference=$build_dir/bench/startup_reference
for program in "$morvik" "$interleave" "$reference"; do
    [[ -x $program ]] || { echo "no $program: build morvik and the bench targets first" >&2; exit 1; }
done
baseline=${BASELINE:-}
[[ -z $baseline || -x $baseline ]] || { echo "BASELINE $baseline is not executable" >&2; exit 1; }
wrapper=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)/libnss_wrapper.so
[[ -f $wrapper ]] || { echo "nss_wrapper is not installed ($wrapper)" >&2; exit 1; }
runs=${RUNS:-40}
pass=${PASSPHRASE:-seven orange kites drift over the quiet harbour}
data=${DATA:-$build_dir/startup_bench.tsv}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/zef"
head -c 512 /dev/urandom >"$work/home/zef/random.bin"
printf 'tester:x:%d:%d:Tester:%s:/bin/sh\n' "$(id -u)" "$(id -g)" "$work/home" >"$work/passwd"
printf 'testers:x:%d:\n' "$(id -g)" >"$work/group"
export LD_PRELOAD=$wrapper NSS_WRAPPER_PASSWD=$work/passwd NSS_WRAPPER_GROUP=$work/group
cd "$work"
"$morvik" -b 2048 -f key -P "$pass" -C bench >/dev/null 2>&1
"$morvik" -b 2048 -f open-key -P '' -C bench >/dev/null 2>&1

# name, then the command line of each program under test.
commands=()
add() {
    local name=$1 program=$2
    shift 2
    commands+=(-- "$name" "$program" "$@")
}
# Each program changes keys of its own.
add_tool_runs() {
    local suffix=$1 program=$2 dir=$3
    mkdir "$dir" && cp key open-key "$dir"
    add "-x$suffix" "$program" -x
    add "-p$suffix" "$program" -p -f "$dir/key" -P "$pass" -N "$pass"
    add "-p, empty$suffix" "$program" -p -f "$dir/open-key" -P '' -N ''
    add "-c$suffix" "$program" -c -f "$dir/key" -P "$pass" -C bench
    add "-e pub$suffix" "$program" -e pub -f "$dir/key"
    add "-l$suffix" "$program" -l -f "$dir/key"
}
add plain "$reference"
add "plain, no wrapper" LD_PRELOAD= "$reference"
add_tool_runs "" "$morvik" tool
[[ -z $baseline ]] || add_tool_runs " (base)" "$baseline" base

echo "machine: $(nproc) processors; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
"$interleave" -n "$runs" "${commands[@]}" >"$work/out"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

# interleave prints: NAME runs N wall_ms W cpu_ms C minflt F status S (NAME may hold spaces).
awk -v base="$baseline" -v data="$data" '
    {
        n = NF; name = $1; for (i = 2; i <= n - 10; ++i) name = name " " $i
        wall[name] = $(n - 6); cpu[name] = $(n - 4); flt[name] = $(n - 2); order[++count] = name
    }
    END {
        printf "%-22s %9s %9s %7s | %9s %7s\n", "", "wall ms", "cpu ms", "minflt", "- plain", "/ base"
        print "name\twall_ms\tcpu_ms\tminflt\tminus_plain_ms\tratio_base" > data
        for (k = 1; k <= count; ++k) {
            name = order[k]
            minus = name == "-x" || name == "-x (base)" ? sprintf("%.3f", wall[name] - wall["plain"]) : "-"
            b = name " (base)"
            ratio = base != "" && (b in wall) && wall[b] > 0 ? sprintf("%.3f", wall[name] / wall[b]) : "-"
            printf "%-22s %9.3f %9.3f %7.0f | %9s %7s\n", name, wall[name], cpu[name], flt[name], minus, ratio
            printf "%s\t%s\t%s\t%s\t%s\t%s\n", name, wall[name], cpu[name], flt[name], minus, ratio > data
        }
    }' "$work/out"
echo "figures in $data"
