#!/usr/bin/python3
# Confirms, with Python's cryptography and arithmetic of its own, that every
# key morvik -a --json calls vulnerable is weak: by its numbers, or by the
# SHA-256 of its modulus being in the text list of the collection a
# blocklist finding names (data/compromised of the source tree, read here
# as it is kept, not as the program packs it). Reads the JSON lines on
# standard input; prints "confirmed N" when all N vulnerable keys are, else
# one "unconfirmed FILE:LINE CHECKS" line for each that is not.
import hashlib
import os
import json
import math
import re
import subprocess
import sys
import warnings

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.serialization import pkcs7

PEM_BLOCK = re.compile(rb"-----BEGIN ([A-Z0-9 #.]+)-----.*?-----END \1-----\r?\n?", re.S)
SMALL_PRIMES = [p for p in range(2, 100000) if all(p % d for d in range(2, math.isqrt(p) + 1))]


def public_keys_of(loaded):
    """The RSA keys of what a loader returned, with the private one when there is."""
    items = loaded if isinstance(loaded, list) else [loaded]
    for item in items:
        if isinstance(item, rsa.RSAPrivateKey):
            yield item.public_key(), item
        elif isinstance(item, rsa.RSAPublicKey):
            yield item, None
        elif isinstance(item, (x509.Certificate, x509.CertificateSigningRequest)):
            try:
                key = item.public_key()
            except Exception:
                continue
            if isinstance(key, rsa.RSAPublicKey):
                yield key, None


def load_private(load, data):
    """A private key as stored, even one that fails the library's own checks
    (where the library can be told to let it through)."""
    try:
        return load(data, None, unsafe_skip_rsa_key_validation=True)
    except TypeError:
        return load(data, None)


def loaders(pem):
    if pem:
        return [lambda b: load_private(serialization.load_pem_private_key, b),
                serialization.load_pem_public_key, x509.load_pem_x509_certificate, x509.load_pem_x509_csr,
                pkcs7.load_pem_pkcs7_certificates]
    return [lambda b: load_private(serialization.load_der_private_key, b),
            serialization.load_der_public_key, x509.load_der_x509_certificate, x509.load_der_x509_csr,
            pkcs7.load_der_pkcs7_certificates]


def keys_in(path):
    """Every RSA key cryptography finds in the file: (public, private or None)."""
    data = open(path, "rb").read()
    pieces = [(m.group(0), True) for m in PEM_BLOCK.finditer(data)] or [(data, False)]
    for piece, pem in pieces:
        for load in loaders(pem):
            try:
                yield from public_keys_of(load(piece))
                break
            except Exception:
                continue


def openssl_numbers(path):
    """n and e of a private key file as openssl reads it, which takes keys
    that fail the library's checks (an even modulus); None when it cannot."""
    result = subprocess.run(["openssl", "rsa", "-in", path, "-noout", "-text"], capture_output=True, text=True)
    text = result.stdout
    modulus = re.search(r"^modulus:\n((?:\s+[0-9a-f:]+\n)+)", text, re.M)
    exponent = re.search(r"^publicExponent: (\d+)", text, re.M)
    if result.returncode != 0 or modulus is None or exponent is None:
        return None
    return int(re.sub(r"[\s:]", "", modulus.group(1)), 16), int(exponent.group(1))


def fingerprint(public):
    der = public.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    return hashlib.sha256(der).hexdigest()


def is_probable_prime(n):
    if n < 2:
        return False
    for p in SMALL_PRIMES[:50]:
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for a in SMALL_PRIMES[:20]:
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


COMPROMISED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "data", "compromised")


def listed(n, collections):
    """The collection of those named that holds n's digest, or None."""
    digest = hashlib.sha256(n.to_bytes((n.bit_length() + 7) // 8, "big")).hexdigest()
    for name in collections:
        path = os.path.join(COMPROMISED, name + ".txt")
        if not os.path.exists(path):
            continue
        with open(path) as lines:
            if any(line.split()[0] == digest for line in lines if line.strip() and not line.startswith("#")):
                return name
    return None


def weak(n, e, private, others, factors, collections=()):
    """Why the key is weak, or None."""
    if listed(n, collections) is not None:
        return "n is in a list of known-compromised keys"
    if any(1 < f < n and n % f == 0 for f in factors):
        return "a factor found divides n"
    if n % 2 == 0:
        return "n is even"
    if any(n % p == 0 for p in SMALL_PRIMES if p < n):
        return "n has a small factor"
    if e < 3 or e % 2 == 0:
        return "e is even or below 3"
    if is_probable_prime(n):
        return "n is prime"
    if any(math.gcd(n, m) not in (1, n) for m in others):
        return "n shares a factor with another key"
    if private is not None:
        numbers = private.private_numbers()
        p, q, d = numbers.p, numbers.q, numbers.d
        if p * q != n or not is_probable_prime(p) or not is_probable_prime(q):
            return "p and q do not make n"
        if (d * e) % math.lcm(p - 1, q - 1) != 1:
            return "d does not invert e"
        if abs(p - q).bit_length() < n.bit_length() // 2 - 100:
            return "p and q are too close"
    return None


def main():
    # Old certificates in a tree draw the library's warnings; only the verdict matters here.
    warnings.simplefilter("ignore")
    reports = [json.loads(line) for line in sys.stdin if line.strip()]
    keys = [r for r in reports if "findings" in r]
    moduli = {}
    for report in keys:
        for public, private in keys_in(report["file"]):
            moduli.setdefault(fingerprint(public), (public, private))
    all_n = [public.public_numbers().n for public, _ in moduli.values()]
    vulnerable = [r for r in keys if any(f["severity"] == "vulnerable" for f in r["findings"])]
    unconfirmed = []
    for report in vulnerable:
        found = moduli.get(report["sha256"])
        checks = ",".join(f["check"] + "/" + f["subtest"] for f in report["findings"] if f["severity"] == "vulnerable")
        if found is not None:
            public, private = found
            n, e = public.public_numbers().n, public.public_numbers().e
        elif report["line"] == 1 and openssl_numbers(report["file"]) is not None:
            (n, e), private = openssl_numbers(report["file"]), None
        else:
            unconfirmed.append("unconfirmed %s:%d %s (not found)" % (report["file"], report["line"], checks))
            continue
        factors = [int(f, 16) for finding in report["findings"] for f in finding.get("factors", [])]
        collections = [f["subtest"] for f in report["findings"] if f["check"] == "blocklist"]
        if weak(n, e, private, [m for m in all_n if m != n], factors, collections) is None:
            unconfirmed.append("unconfirmed %s:%d %s" % (report["file"], report["line"], checks))
    print("\n".join(unconfirmed) if unconfirmed else "confirmed %d" % len(vulnerable))


main()
