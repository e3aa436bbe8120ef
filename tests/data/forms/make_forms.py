"""Writes every record and bundle form of the given RSA keys into a
directory, with the list of what each file must give ("expected.txt"):
one line per file, tab-separated: its name, the SHA-256 of the
SubjectPublicKeyInfo of every RSA key it holds in order (comma-separated),
the number of keys of other algorithms, of encrypted entries, of entries
that hold no key, and the parts (set index or key id) the RSA keys carry.

Usage: make_forms.py OUT_DIR KEY.pem...
The keys are built here by the formats' own layouts and by Python's
cryptography package, never by the reader under test."""
import base64
import datetime
import hashlib
import json
import struct
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import NameOID

out = sys.argv[1]
keys = [serialization.load_pem_private_key(open(p, "rb").read(), None) for p in sorted(sys.argv[2:])]
manifest = []


def spki(key):
    return key.public_key().public_bytes(serialization.Encoding.DER,
                                         serialization.PublicFormat.SubjectPublicKeyInfo)


def fpr(key):
    return hashlib.sha256(spki(key)).hexdigest()


def b64url(number):
    raw = number.to_bytes((number.bit_length() + 7) // 8, "big")
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


def be(number):
    return number.to_bytes((number.bit_length() + 7) // 8, "big")


def write(name, data, rsa, other=0, encrypted=0, no_key=0, parts=()):
    with open(f"{out}/{name}", "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    manifest.append("\t".join([name, ",".join(rsa), str(other), str(encrypted), str(no_key), ",".join(parts)]))


def jwk(key, private=False):
    pub = key.public_key().public_numbers()
    out = {"kty": "RSA", "n": b64url(pub.n), "e": b64url(pub.e)}
    if private:
        priv = key.private_numbers()
        out.update(d=b64url(priv.d), p=b64url(priv.p), q=b64url(priv.q), dp=b64url(priv.dmp1),
                   dq=b64url(priv.dmq1), qi=b64url(priv.iqmp))
    return out


ec_key = ec.generate_private_key(ec.SECP256R1())
ec_numbers = ec_key.public_key().public_numbers()
ec_jwk = {"kty": "EC", "crv": "P-256", "x": b64url(ec_numbers.x), "y": b64url(ec_numbers.y)}

# JWK: each key alone (public, and private with its primes), a set of all
# of them with an EC key in the middle, written over many lines.
for i, key in enumerate(keys):
    write(f"key{i}.jwk", json.dumps(jwk(key)), [fpr(key)])
    write(f"key{i}-private.jwk", json.dumps(jwk(key, True), indent=2), [fpr(key)])
members = [jwk(k) for k in keys]
members.insert(1, ec_jwk)
write("set.jwks", json.dumps({"keys": members}, indent=1), [fpr(k) for k in keys], other=1,
      parts=[f"keys[{i}]" for i in [0] + list(range(2, len(keys) + 1))])


# DKIM: a bare tag list holding a SubjectPublicKeyInfo, a zone-file record
# holding a bare RSAPublicKey in strings split every 100 characters over
# several lines, an Ed25519 key and a revoked one.
def rsa_public_der(key):
    return key.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.PKCS1)


zone = []
for i, key in enumerate(keys):
    p = base64.b64encode(spki(key)).decode()
    write(f"key{i}.dkim", f"v=DKIM1; k=rsa; p={p}\n", [fpr(key)])
    p = "p=" + base64.b64encode(rsa_public_der(key)).decode()
    chunks = " ".join(f'"{p[j:j + 100]}"' for j in range(0, len(p), 100))
    zone.append(f's{i}._domainkey.example.com. 3600 IN TXT ( "v=DKIM1; k=rsa; "\n    {chunks} )')
ed = ed25519.Ed25519PrivateKey.generate().public_key().public_bytes(serialization.Encoding.Raw,
                                                                     serialization.PublicFormat.Raw)
zone.append(f'ed._domainkey.example.com. IN TXT "v=DKIM1; k=ed25519; p={base64.b64encode(ed).decode()}"')
zone.append('old._domainkey.example.com. IN TXT "v=DKIM1; k=rsa; p="')
zone.append('example.com. IN TXT "v=spf1 -all"')
write("dkim.zone", "$ORIGIN example.com.\n" + "\n".join(zone) + "\n", [fpr(k) for k in keys], other=1, no_key=1)


# DNSKEY: RFC 3110 wire form (one-byte exponent length, or 0 and two bytes
# for a long exponent), split over lines in parentheses, with an ECDSA key.
def rfc3110(key, long_form=False):
    pub = key.public_key().public_numbers()
    e = be(pub.e)
    head = bytes([0]) + struct.pack(">H", len(e)) if long_form else bytes([len(e)])
    return base64.b64encode(head + e + be(pub.n)).decode()


records = []
for i, key in enumerate(keys):
    text = rfc3110(key, long_form=i % 2 == 1)
    body = "\n        ".join(text[j:j + 60] for j in range(0, len(text), 60))
    algorithm = [5, 7, 8, 10][i % 4]
    records.append(f"example.com. 3600 IN DNSKEY 257 3 {algorithm} (\n        {body} ) ; key {i}")
ec_raw = be(ec_numbers.x).rjust(32, b"\0") + be(ec_numbers.y).rjust(32, b"\0")
records.append(f"example.com. IN DNSKEY 256 3 13 {base64.b64encode(ec_raw).decode()}")
records.append("example.com. IN NS ns.example.com.")
write("dnskey.zone", "\n".join(records) + "\n", [fpr(k) for k in keys], other=1)


# OpenPGP: packets as RFC 4880 and RFC 9580 lay them out.
def mpi(number):
    return struct.pack(">H", number.bit_length()) + be(number)


def packet(tag, body, old=False):
    if old:
        return bytes([0x80 | tag << 2 | 1]) + struct.pack(">H", len(body)) + body
    return bytes([0xC0 | tag, 0xFF]) + struct.pack(">I", len(body)) + body


def v4_body(key, algorithm=1):
    pub = key.public_key().public_numbers()
    return bytes([4]) + struct.pack(">I", 1700000000) + bytes([algorithm]) + mpi(pub.n) + mpi(pub.e)


def v6_body(key):
    pub = key.public_key().public_numbers()
    material = mpi(pub.n) + mpi(pub.e)
    return bytes([6]) + struct.pack(">I", 1700000000) + bytes([1]) + struct.pack(">I", len(material)) + material


def v4_id(body):
    return hashlib.sha1(bytes([0x99]) + struct.pack(">H", len(body)) + body).hexdigest().upper()


def v6_id(body):
    return hashlib.sha256(bytes([0x9B]) + struct.pack(">I", len(body)) + body).hexdigest().upper()


def crc24(data):
    crc = 0xB704CE
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def armor(data, label="PGP PUBLIC KEY BLOCK"):
    text = base64.b64encode(data).decode()
    lines = "\n".join(text[j:j + 64] for j in range(0, len(text), 64))
    check = base64.b64encode(struct.pack(">I", crc24(data))[1:]).decode()
    return f"-----BEGIN {label}-----\nComment: made for a test\n\n{lines}\n={check}\n-----END {label}-----\n"


user_id = packet(13, b"Test <test@example.com>")
ed_body = bytes([4]) + struct.pack(">I", 1700000000) + bytes([22, 9]) + bytes.fromhex("2B06010401DA470F01") + \
    struct.pack(">H", 263) + b"\x40" + ed
for i in range(0, len(keys) - 1, 2):
    primary, sub = keys[i], keys[i + 1]
    body, sub_body = v4_body(primary), v4_body(sub, algorithm=2)
    data = packet(6, body, old=True) + user_id + packet(14, sub_body)
    write(f"pair{i}.pgp", data, [fpr(primary), fpr(sub)], parts=[f"key id {v4_id(body)}", f"key id {v4_id(sub_body)}"])
    body6 = v6_body(primary)
    write(f"pair{i}-v6.asc", armor(packet(6, body6) + user_id + packet(14, v4_body(sub))), [fpr(primary), fpr(sub)],
          parts=[f"key id {v6_id(body6)}", f"key id {v4_id(v4_body(sub))}"])
# A secret key (its public part first, then unprotected secret values) with
# an Ed25519 subkey.
secret = keys[0].private_numbers()
secret_values = mpi(secret.d) + mpi(secret.p) + mpi(secret.q) + mpi(pow(secret.p, -1, secret.q))
secret_body = v4_body(keys[0]) + bytes([0]) + secret_values + struct.pack(">H", sum(secret_values) & 0xFFFF)
write("secret.asc", armor(packet(5, secret_body) + user_id + packet(14, ed_body), "PGP PRIVATE KEY BLOCK"),
      [fpr(keys[0])], other=1, parts=[f"key id {v4_id(v4_body(keys[0]))}"])
write("ed25519.pgp", packet(6, ed_body) + user_id, [], other=1)


# Certificates: each key's own, self-signed.
def certificate(key, name):
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    now = datetime.datetime(2026, 1, 1)
    return (x509.CertificateBuilder().subject_name(subject).issuer_name(subject).public_key(key.public_key())
            .serial_number(1000).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=30))
            .sign(key, hashes.SHA256()))


certificates = [certificate(k, f"key {i}") for i, k in enumerate(keys)]
der = [c.public_bytes(serialization.Encoding.DER) for c in certificates]
write("ct-dump.txt", "".join(base64.b64encode(d).decode() + "\n" for d in der), [fpr(k) for k in keys])

# PKCS#12: a key with its certificate and two more, without a passphrase
# and under one.
bundle = pkcs12.serialize_key_and_certificates(b"k", keys[1], certificates[1], certificates[2:4],
                                               serialization.NoEncryption())
write("bundle.p12", bundle, [fpr(keys[1]), fpr(keys[1]), fpr(keys[2]), fpr(keys[3])])
sealed = pkcs12.serialize_key_and_certificates(b"k", keys[1], certificates[1], None,
                                               serialization.BestAvailableEncryption(b"secret"))
write("sealed.p12", sealed, [], encrypted=1)

# Certificate requests, PEM and DER.
request = (x509.CertificateSigningRequestBuilder()
           .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "r")])).sign(keys[2], hashes.SHA256()))
write("request.pem", request.public_bytes(serialization.Encoding.PEM), [fpr(keys[2])])
write("request.der", request.public_bytes(serialization.Encoding.DER), [fpr(keys[2])])

with open(f"{out}/expected.txt", "w") as f:
    f.write("\n".join(manifest) + "\n")
