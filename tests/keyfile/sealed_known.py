#!/usr/bin/env python3
"""Builds a key file of cipher 6 (the scrypt and AES-256-GCM sealed part)
from fixed inputs, straight from the documented field layout and Python's
own scrypt and AES-GCM, and writes it with its inputs as a vector block to
tests/data/sealed.vec. Run from the repository root; the output is
committed, so the tests need no Python."""

import math
import struct
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.scrypt import Scrypt

MAGIC = b"ZEF PRIVATE KEY FILE FORMAT 1.1\n\0"

# Two primes of 256 bits each (p < q) make a small but real key.
P = 2**256 - 189
Q = 2**256 - 357
E = 65537
PASSPHRASE = b"correct horse battery staple"
COMMENT = b"known answer"
NONCE = bytes(range(0xa0, 0xac))
# The salt a writer draws (16 bytes), and a longer one with other scrypt
# parameters, which a reader must take as well.
CASES = {
    "Scrypt10": dict(salt=bytes(range(0x10, 0x20)), log2_n=10, r=8, par=1),
    "Salt32": dict(salt=bytes(range(0x40, 0x60)), log2_n=4, r=2, par=3),
}


def integer(value):
    bits = value.bit_length()
    return struct.pack(">H", bits) + value.to_bytes((bits + 7) // 8, "big")


def build(salt, log2_n, r, par):
    n = P * Q
    d = pow(E, -1, math.lcm(P - 1, Q - 1))
    u = pow(P, -1, Q)
    bits = n.bit_length()
    clear = (MAGIC + bytes([6]) + struct.pack(">II", 0, bits) + integer(n) + integer(E)
             + struct.pack(">I", len(COMMENT)) + COMMENT)
    values = integer(d) + integer(u) + integer(P) + integer(Q)
    header = (bytes([1, log2_n]) + struct.pack(">II", r, par) + bytes([len(salt)]) + salt + NONCE
              + struct.pack(">I", len(values)))
    key = Scrypt(salt=salt, length=32, n=2**log2_n, r=r, p=par).derive(PASSPHRASE)
    associated = clear + header
    sealed = AESGCM(key).encrypt(NONCE, values, associated)  # the values, then the 16-byte tag
    fields = {
        "Bits": str(bits), "N": n, "E": E, "D": d, "U": u, "P": P, "Q": Q,
        "Passphrase": PASSPHRASE.hex(), "Comment": COMMENT.hex(), "Salt": salt.hex(), "Nonce": NONCE.hex(),
        "Log2N": str(log2_n), "R": str(r), "Par": str(par),
        "ClearBytes": str(len(clear)), "File": (associated + sealed).hex(),
    }
    return fields


def main():
    out = ["# Made by tests/keyfile/sealed_known.py; do not edit."]
    for case, inputs in CASES.items():
        out.append(f"[{case}]")
        for name, value in build(**inputs).items():
            out.append(f"{name} = {value:x}" if isinstance(value, int) else f"{name} = {value}")
    path = sys.argv[1] if len(sys.argv) > 1 else "tests/data/sealed.vec"
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
