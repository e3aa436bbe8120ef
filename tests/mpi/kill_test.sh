#!/usr/bin/env bash
# A rank killed in the middle of a run ends the whole run: mpirun stops the
# other ranks, says which rank ended and how, and ends with a status whose
# bit 1 is set; nothing is printed as checked.
#   kill_test.sh MPIEXEC MORVIK_MPI
set -euo pipefail
mpiexec=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Random odd 1024-bit numbers: enough for a run of several seconds.
python3 - "$work/moduli" <<'PY'
import random, sys
r = random.Random(26)
with open(sys.argv[1], "w") as f:
    for _ in range(150000):
        f.write("%x\n" % (r.getrandbits(1024) | (1 << 1023) | 1))
PY

status=0
"$mpiexec" --oversubscribe -np 3 "$program" -a --moduli "$work/moduli" >"$work/out" 2>"$work/err" &
runner=$!

# The pid of rank 1, from the environment the runtime gives each rank.
victim=
for _ in $(seq 200); do
    for pid in $(pgrep -x morvik-mpi || true); do
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx 'OMPI_COMM_WORLD_RANK=1' &&
           tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF "$work/moduli"; then
            victim=$pid
        fi
    done
    [ -n "$victim" ] && break
    sleep 0.05
done
[ -n "$victim" ] || { echo "kill_test: rank 1 never started" >&2; exit 1; }
sleep 1
kill -0 "$victim" 2>/dev/null || { echo "kill_test: the run ended before rank 1 could be killed" >&2; exit 1; }
kill -9 "$victim"
wait "$runner" || status=$?

cat "$work/err"
echo "status: $status"
[ $((status & 1)) -eq 1 ] || { echo "kill_test: status $status has no bit 1" >&2; exit 1; }
grep -q "process rank 1 .* exited on signal 9 (Killed)" "$work/err" ||
    { echo "kill_test: no message naming rank 1 and its signal" >&2; exit 1; }
[ ! -s "$work/out" ] || { echo "kill_test: findings printed by a run that did not finish" >&2; exit 1; }
echo "kill_test: ok"
