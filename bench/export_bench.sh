#!/usr/bin/env bash
# Times the protected PKCS#8 export (-e pkcs8) and the import of its result
# (-i) against openssl doing the same work on the same key (PBES2,
# PBKDF2-HMAC-SHA256 with 600000 iterations, AES-256-CBC), interleaved in one
# run. Prints the median wall time of each, in milliseconds, and the ratios.
# Usage: bench/export_bench.sh [runs] (default 11); needs build/morvik and
# nss_wrapper, and runs with a temporary home.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-11}
morvik=$(pwd)/build/morvik
wrapper=$(find /usr/lib -name libnss_wrapper.so | head -n 1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"
echo "tester:x:$(id -u):$(id -g):Tester:$work/home:/bin/sh" >"$work/passwd"
echo "tester:x:$(id -g):" >"$work/group"
run() { LD_PRELOAD=$wrapper NSS_WRAPPER_PASSWD=$work/passwd NSS_WRAPPER_GROUP=$work/group "$morvik" "$@"; }
cd "$work"
head -c 512 /dev/urandom >"$work/home/random.bin"
mkdir -p home/zef && mv home/random.bin home/zef/
run -b 2048 -f key -N '' -C bench >/dev/null
run -e pkcs8 -f key -N '' -o plain.pem >/dev/null

ms() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for ((i = 0; i < runs; i++)); do
    rm -f ours.pem theirs.pem new new.pub
    ms run -e pkcs8 -f key -N pass -o ours.pem >>export_ours
    ms openssl pkcs8 -topk8 -in plain.pem -v2 aes-256-cbc -v2prf hmacWithSHA256 -iter 600000 \
        -passout pass:pass -out theirs.pem >>export_openssl
    ms run -i ours.pem -P pass -f new -N '' -C bench >>import_ours
    ms openssl pkey -in theirs.pem -passin pass:pass -out /dev/null >>import_openssl
done
eo=$(median <export_ours) et=$(median <export_openssl) io=$(median <import_ours) it=$(median <import_openssl)
echo "runs $runs, median ms: export ours $eo openssl $et ratio $(echo "scale=3; $eo / $et" | bc)"
echo "runs $runs, median ms: import ours $io openssl $it ratio $(echo "scale=3; $io / $it" | bc)"
