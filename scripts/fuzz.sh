#!/usr/bin/env bash
# Builds the fuzzers (clang 14, AddressSanitizer, UndefinedBehaviorSanitizer,
# libFuzzer) and runs each for the given number of seconds (default 60) on a
# fresh copy of its seed corpus: the key file loaders, then the readers of
# keys made elsewhere (PEM import, public key line), then the reader of every
# key a listed or audited file holds (DER, PEM, lines), then the bulk reader
# of moduli, then the readers of record and packet formats (JWK, DKIM,
# DNSKEY, OpenPGP) each on its own, then the readers of a user's lists of
# compromised keys (the JSON naming a file's ids, text lists). Fails on any
# finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
# The record readers are small, and the reader of every key reaches each of
# them too within its own time: half the time each is enough on their own.
record_seconds=${2:-$(( (seconds + 1) / 2 ))}

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS=-Werror \
      -DMORVIK_FUZZ=ON -DMORVIK_TESTS=OFF -DMORVIK_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j "$(nproc)" \
    --target keyfile_fuzz import_fuzz anykey_fuzz moduli_fuzz jwk_fuzz dkim_fuzz dnskey_fuzz openpgp_fuzz \
    blocklist_fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs fuzzer $1 on corpus directory $2 with inputs up to $3 bytes, for $4
# seconds (default: $seconds).
run_fuzzer() {
    local name=$1 corpus=$2 max_len=$3 time=${4:-$seconds}
    local artifacts="$work/$name-artifacts" log="$work/$name.log"
    mkdir "$artifacts"
    # The key file fuzzer releases what a load left behind when a fatal exit
    # jumped out of it, so leak detection stays on for both.
    local status=0
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "build-fuzz/fuzz/$name" -max_total_time="$time" -max_len="$max_len" -timeout=10 \
            -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || status=$?

    grep -E '^(stat::|#[0-9]+ +DONE)|ERROR|SUMMARY|Test unit written' "$log" || true
    local findings
    findings=$(find "$artifacts" -type f | wc -l)
    echo "$name: exit status $status, $findings finding(s)"
    if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
        tail -n 60 "$log"
        for f in "$artifacts"/*; do
            [ -f "$f" ] && { echo "finding $f:"; od -A d -t x1 "$f" | head -n 40; }
        done
        return 1
    fi
}

# Valid key files of all six ciphers.
mkdir "$work/keyfile-corpus"
cp tests/data/keyfiles/*.key "$work/keyfile-corpus/"

# Private keys in each PEM form openssl writes, a key of another type, and
# public key lines.
mkdir "$work/import-corpus"
(
    cd "$work/import-corpus"
    openssl genrsa -out pkcs8.pem 512 2>/dev/null
    openssl genrsa -traditional -out pkcs1.pem 512 2>/dev/null
    openssl pkey -in pkcs8.pem -aes256 -passout pass:x -out encrypted.pem
    openssl rsa -in pkcs1.pem -aes128 -passout pass:x -out pkcs1-encrypted.pem 2>/dev/null
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem
    printf '1024 37 1234567 user@host\n' >line.pub
    printf '512 3 9 \n' >empty-comment.pub
)

# Every form the listing and auditing commands read: PEM and DER public
# keys, private keys and certificates, a DER chain, an RSA-PSS key, a key of
# another type, a PEM chain with text around it, public key lines,
# certificate requests, PKCS#7 bundles, a trusted certificate, an EC key in
# its own form and two integers shaped like DH parameters.
mkdir "$work/anykey-corpus"
(
    cd "$work/anykey-corpus"
    openssl genrsa -out key.pem 512 2>/dev/null
    openssl pkey -in key.pem -pubout -out pub.pem
    openssl pkey -in key.pem -pubout -outform DER -out pub.der
    openssl rsa -in key.pem -RSAPublicKey_out -outform DER -out rsapub.der 2>/dev/null
    openssl pkey -in key.pem -outform DER -out p8.der
    openssl rsa -in key.pem -traditional -outform DER -out p1.der 2>/dev/null
    openssl req -new -x509 -key key.pem -subj /CN=a -days 2 -out cert.pem 2>/dev/null
    openssl x509 -in cert.pem -outform DER -out cert.der
    cat cert.der cert.der >chain.der
    { echo text; cat cert.pem; echo between; cat cert.pem; } >chain.pem
    openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:512 -pkeyopt rsa_pss_keygen_md:sha256 \
        -outform DER -out pss.der 2>/dev/null
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -outform DER -out ec.der
    printf '1024 37 1234567 user@host\n# note\n\n512 3 9 \n' >lines.pub
    openssl req -new -key key.pem -subj /CN=r -out request.pem 2>/dev/null
    openssl req -in request.pem -outform DER -out request.der
    openssl crl2pkcs7 -nocrl -certfile cert.pem -out bundle.p7b
    openssl crl2pkcs7 -nocrl -certfile cert.pem -outform DER -out bundle.der
    openssl x509 -in cert.pem -trustout -addtrust serverAuth -out trusted.pem
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec-only.pem
    openssl pkey -in ec-only.pem -traditional -out ec-traditional.pem
    printf '0\x0c\x02\x05\x00\xff\xff\xff\xfb\x02\x01\x02' >dh-like.der
)

# Every record, packet and bundle form of the example keys (JWK objects and
# sets, DKIM and DNSKEY zones, OpenPGP binary and armored, PKCS#12,
# certificate lines), for the reader of every key and, by form, for the
# record readers.
mkdir "$work/forms"
python3 tests/data/forms/make_forms.py "$work/forms" tests/data/rfc-example-keys/rsa512-rfc5702.pem \
    tests/data/rfc-example-keys/rsa768-rfc4870.pem tests/data/rfc-example-keys/rsa1024-rfc4474.pem \
    tests/data/rfc-example-keys/rsa1024-rfc4871.pem
rm "$work/forms/expected.txt"
cp "$work/forms"/* "$work/anykey-corpus/"
for form in jwk dkim dnskey openpgp; do
    mkdir "$work/$form-corpus"
done
cp "$work/forms"/*.jwk "$work/forms"/*.jwks "$work/jwk-corpus/"
cp "$work/forms"/*.dkim "$work/forms/dkim.zone" "$work/dkim-corpus/"
cp "$work/forms/dnskey.zone" "$work/dnskey-corpus/"
cp "$work/forms"/*.pgp "$work/forms"/*.asc "$work/openpgp-corpus/"

# Moduli files: plain, with prefixes, CRLF, blanks and bad lines.
mkdir "$work/moduli-corpus"
(
    cd "$work/moduli-corpus"
    printf 'c5\n0x00ff\n' >plain.txt
    printf '  0XABCdef01\t\r\n\r\n\nnot hex\n0x\nffff' >mixed.txt
    openssl genrsa 512 2>/dev/null | openssl rsa -noout -modulus 2>/dev/null | cut -d= -f2 >openssl.txt
)

# Names of a file's ids in both layouts, and a text list.
mkdir "$work/blocklist-corpus"
(
    cd "$work/blocklist-corpus"
    printf '{"blocklists": {"1": {"name": "a"}, "2": {"name": "b-2"}}}' >by-id.json
    printf '{"x": [1, 2.5e3, true, null, "\\u00e9"], "blocklists": [{"id": 3, "name": "c"}]}' >array.json
)
{ head -n 3 data/compromised/firmware.txt; printf '# note\n\n'; } >"$work/blocklist-corpus/list.txt"

status=0
run_fuzzer keyfile_fuzz "$work/keyfile-corpus" 33000 || status=1
run_fuzzer import_fuzz "$work/import-corpus" 8192 || status=1
run_fuzzer anykey_fuzz "$work/anykey-corpus" 8192 || status=1
run_fuzzer moduli_fuzz "$work/moduli-corpus" 70000 || status=1
run_fuzzer jwk_fuzz "$work/jwk-corpus" 16384 "$record_seconds" || status=1
run_fuzzer dkim_fuzz "$work/dkim-corpus" 16384 "$record_seconds" || status=1
run_fuzzer dnskey_fuzz "$work/dnskey-corpus" 16384 "$record_seconds" || status=1
run_fuzzer openpgp_fuzz "$work/openpgp-corpus" 16384 "$record_seconds" || status=1
run_fuzzer blocklist_fuzz "$work/blocklist-corpus" 8192 || status=1
exit "$status"
