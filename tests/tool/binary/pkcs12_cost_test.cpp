// PKCS#12 bundles whose counts of iterations no one could derive in hours
// (the integrity code's, an encrypted safe's, a shrouded key's: in a plain
// safe, in an encrypted one, nested, under PBES2 and the older PBE, a
// negative count libcrypto would take as a huge one; two encrypted safes
// each under the cap but over it together) are refused
// before anything is derived, by -a, -l and -i alike, as an unreadable
// input; bundles of ordinary counts are read as before. Bundles are built
// here byte by byte (Python's cryptography cannot write such counts
// without deriving them): a count no one can derive goes with random
// bytes, as nothing is ever derived from it. Without the cap a run would
// take hours: the test's timeout is the guard, not a clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "tool/harness.h"
#include "tool/keys.h"

namespace {

// Writes key.pem and the bundles, all under the empty passphrase.
constexpr const char* MAKE_BUNDLES = R"(
import os
from cryptography.hazmat.primitives import hashes, padding, serialization as s
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

def tlv(tag, body):
    n, size = len(body), (len(body).bit_length() + 7) // 8
    head = bytes([n]) if n < 128 else bytes([0x80 | size]) + n.to_bytes(size, "big")
    return bytes([tag]) + head + body
def seq(*parts): return tlv(0x30, b"".join(parts))
def octets(b): return tlv(0x04, b)
def integer(v): return tlv(0x02, v.to_bytes((v.bit_length() + 8) // 8, "big", signed=True))
def explicit(b): return tlv(0xA0, b)
def oid(text):
    a = [int(x) for x in text.split(".")]
    body = bytes([a[0] * 40 + a[1]])
    for x in a[2:]:
        enc = [x & 0x7F]
        x >>= 7
        while x:
            enc.append(0x80 | (x & 0x7F))
            x >>= 7
        body += bytes(reversed(enc))
    return tlv(0x06, body)
# The most a count can be: some seven minutes a derivation, several derivations a read;
# and a negative count libcrypto cuts to that (it keeps a count's low 32 bits).
HUGE = 2**31 - 1
NEGATIVE = -2**32 + HUGE
def pbes2(count, salt, iv):  # PBKDF2-HMAC-SHA256, AES-256-CBC
    kdf = seq(oid("1.2.840.113549.1.5.12"),
              seq(octets(salt), integer(count), seq(oid("1.2.840.113549.2.9"), tlv(0x05, b""))))
    return seq(oid("1.2.840.113549.1.5.13"), seq(kdf, seq(oid("2.16.840.1.101.3.4.1.42"), octets(iv))))
# Encrypted under the empty passphrase, PBES2 with count iterations: the
# scheme and the bytes; for a count no one can derive, random bytes.
def sealed(plain, count):
    salt, iv = os.urandom(16), os.urandom(16)
    if count == HUGE or count < 0:
        return pbes2(count, salt, iv), os.urandom(len(plain) // 16 * 16 + 16)
    key = PBKDF2HMAC(hashes.SHA256(), 32, salt, count).derive(b"")
    padder = padding.PKCS7(128).padder()
    e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return pbes2(count, salt, iv), e.update(padder.update(plain) + padder.finalize()) + e.finalize()
key = rsa.generate_private_key(65537, 2048)
pkcs8 = key.private_bytes(s.Encoding.DER, s.PrivateFormat.PKCS8, s.NoEncryption())
open("key.pem", "wb").write(key.private_bytes(s.Encoding.PEM, s.PrivateFormat.PKCS8, s.NoEncryption()))
def shrouded(count):
    scheme, data = sealed(pkcs8, count)
    return seq(oid("1.2.840.113549.1.12.10.1.2"), explicit(seq(scheme, octets(data))))
def old_pbe_shrouded(count):  # pbeWithSHAAnd3-KeyTripleDES-CBC
    scheme = seq(oid("1.2.840.113549.1.12.1.3"), seq(octets(os.urandom(8)), integer(count)))
    return seq(oid("1.2.840.113549.1.12.10.1.2"), explicit(seq(scheme, octets(os.urandom(1224)))))
def nested(*bags): return seq(oid("1.2.840.113549.1.12.10.1.6"), explicit(seq(*bags)))
def plain_safe(*bags): return seq(oid("1.2.840.113549.1.7.1"), explicit(octets(seq(*bags))))
def sealed_safe(count, *bags):
    scheme, data = sealed(seq(*bags), count)
    content = seq(oid("1.2.840.113549.1.7.1"), scheme, tlv(0x80, data))
    return seq(oid("1.2.840.113549.1.7.6"), explicit(seq(integer(0), content)))
def bundle(*safes, mac_count=None):  # an integrity code of random bytes: never computed
    mac = b""
    if mac_count is not None:
        digest = seq(seq(oid("2.16.840.1.101.3.4.2.1"), tlv(0x05, b"")), octets(os.urandom(32)))
        mac = seq(digest, octets(os.urandom(8)), integer(mac_count))
    return seq(integer(3), seq(oid("1.2.840.113549.1.7.1"), explicit(octets(seq(*safes)))), mac)
N = 2048
files = {
    "plain.p12": bundle(plain_safe(shrouded(N))),
    "in-safe.p12": bundle(sealed_safe(N, shrouded(N))),
    "mac.p12": bundle(plain_safe(shrouded(N)), mac_count=HUGE),
    "safe.p12": bundle(sealed_safe(HUGE, shrouded(N))),
    "key.p12": bundle(plain_safe(shrouded(HUGE))),
    "old-pbe-key.p12": bundle(plain_safe(old_pbe_shrouded(HUGE))),
    "key-in-safe.p12": bundle(sealed_safe(N, shrouded(HUGE))),
    "nested-key.p12": bundle(plain_safe(nested(nested(shrouded(HUGE))))),
    "many.p12": bundle(*[sealed_safe(2100000, shrouded(N)) for _ in range(2)]),
    "negative-key.p12": bundle(plain_safe(shrouded(NEGATIVE))),
    "negative-old-pbe-key.p12": bundle(plain_safe(old_pbe_shrouded(NEGATIVE))),
}
for name, der in files.items():
    open(name, "wb").write(der)
# A PKCS#8 key under the same negative count.
import base64, textwrap
text = "\n".join(textwrap.wrap(base64.b64encode(seq(pbes2(NEGATIVE, os.urandom(16), os.urandom(16)),
                                                  octets(os.urandom(1232)))).decode(), 64))
label = "ENCRYPTED PRIVATE KEY"
open("negative-key.pem", "w").write(f"-----BEGIN {label}-----\n{text}\n-----END {label}-----\n")
)";

constexpr const char* REFUSED = "PKCS#12 bundle whose encryption asks for more than 4000000 iterations";

class Pkcs12Cost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        user_ = new FakeUser();
        give_seed_file(*user_);
        const PeerResult made = run_peer("cd " + shell_quote(user_->work()) + " && /usr/bin/python3 -c " +
                                         shell_quote(MAKE_BUNDLES) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.out;
        const RunResult listed = run_morvik(*user_, {"-l", "key.pem"});
        ASSERT_EQ(listed.status, 0) << listed.err;
        fingerprint_ = new std::string(listed.out.substr(0, listed.out.find(' ', 5)));
    }
    static void TearDownTestSuite()
    {
        delete fingerprint_;
        delete user_;
    }
    static FakeUser* user_;
    static std::string* fingerprint_;  // "2048 sha256:..." of the bundles' key
};

FakeUser* Pkcs12Cost::user_ = nullptr;
std::string* Pkcs12Cost::fingerprint_ = nullptr;

const char* const HOSTILE[] = {"mac.p12",        "safe.p12",         "key.p12",
                               "old-pbe-key.p12", "key-in-safe.p12",  "nested-key.p12",
                               "many.p12",        "negative-key.p12", "negative-old-pbe-key.p12"};

TEST_F(Pkcs12Cost, BundleOverTheCapIsRefusedAsUnreadable)
{
    for (const char* file : HOSTILE) {
        SCOPED_TRACE(file);
        const std::string said = std::string(file) + ":1: " + REFUSED + "\n";
        // With a passphrase too: an encrypted safe that opens without it is still looked into.
        for (const std::vector<std::string>& passin : {std::vector<std::string>{}, {"--passin", "pass:other"}}) {
            std::vector<std::string> args = {"-a", file};
            args.insert(args.end(), passin.begin(), passin.end());
            const RunResult audit = run_morvik(*user_, args);
            EXPECT_EQ(audit.status, 2);
            EXPECT_EQ(audit.err, said + "0 keys checked, 0 vulnerable, 1 input could not be read.\n");
        }
        const RunResult listing = run_morvik(*user_, {"-l", file});
        EXPECT_EQ(listing.status, 1);
        EXPECT_EQ(listing.out, "");
        EXPECT_EQ(listing.err, said);
        const RunResult import = run_morvik(*user_, {"-i", file, "-f", "refused", "-N", "", "-C", "c"});
        EXPECT_EQ(import.status, 1);
        EXPECT_NE(import.err.find(std::string(file) + ": " + REFUSED + "\n"), std::string::npos) << import.err;
        EXPECT_FALSE(file_exists(user_->work() + "/refused"));
    }
}

// The same out-of-range count on a PKCS#8 key: refused before a
// passphrase is asked, as a count over the cap is.
TEST_F(Pkcs12Cost, Pkcs8KeyOfANegativeCountIsRefused)
{
    const RunResult import = run_morvik(*user_, {"-i", "negative-key.pem", "-f", "refused", "-N", "", "-C", "c"});
    EXPECT_EQ(import.status, 1);
    EXPECT_NE(import.err.find("negative-key.pem: its encryption asks for a count of iterations out of range\n"),
              std::string::npos)
        << import.err;
    EXPECT_FALSE(file_exists(user_->work() + "/refused"));
}

TEST_F(Pkcs12Cost, BundleOfOrdinaryCountsIsRead)
{
    for (const char* file : {"plain.p12", "in-safe.p12"}) {
        SCOPED_TRACE(file);
        const RunResult audit = run_morvik(*user_, {"-a", file});
        EXPECT_EQ(audit.status, 0) << audit.err;
        EXPECT_EQ(audit.err, "1 key checked, 0 vulnerable.\n");
        const RunResult listing = run_morvik(*user_, {"-l", file});
        EXPECT_EQ(listing.status, 0) << listing.err;
        EXPECT_EQ(listing.out, *fingerprint_ + " " + file + "\n");
        const std::string stored = std::string("stored-") + file;
        const RunResult import = run_morvik(*user_, {"-i", file, "-f", stored, "-N", "", "-C", "imported"});
        ASSERT_EQ(import.status, 0) << import.err;
        EXPECT_EQ(run_morvik(*user_, {"-l", stored}).out, *fingerprint_ + " imported\n");
    }
}

}  // namespace
