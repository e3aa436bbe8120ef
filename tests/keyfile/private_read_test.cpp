// Private keys read from their integers: every encoding of a two-prime key
// gives the values libcrypto's own decoder gives, and the keys that are not
// plain two-prime RSA keys still read as they always have. The private key
// of an import, read by content: a PKCS#12 bundle under its passphrase or
// without, a private JWK, alone or as the one private key of a set.
#include <gtest/gtest.h>

#include <gmp.h>

#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "common/temp_dir.h"
#include "keyfile/anykey.h"
#include "keyfile/importable.h"
#include "keyfile/stdkey.h"

namespace {

std::vector<uint8_t> file_bytes(const std::string& path)
{
    const PeerResult read = run_peer("base64 -w0 " + shell_quote(path));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(stdkey_base64_decode(read.out, false, &bytes), 1) << path;
    return bytes;
}

std::string decimal(mpz_srcptr value)
{
    char* text = mpz_get_str(nullptr, 10, value);
    std::string out(text);
    free(text);
    return out;
}

// n e d p q of a key record, in decimal.
std::vector<std::string> values_of(const RSAPrivateKey& key)
{
    return {decimal(key.n), decimal(key.e), decimal(key.d), decimal(key.p), decimal(key.q)};
}

// One 1024-bit key, in PKCS#8 and PKCS#1, PEM and DER, and a three-prime key;
// a bundle under "pw" and one without; a private JWK, a set of it and its
// public half, and a set of two private keys.
constexpr const char* MAKE_FILES = R"(
import base64, json, subprocess
from cryptography.hazmat.primitives import serialization as s
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.serialization import pkcs12
def b64(n):
    return base64.urlsafe_b64encode(n.to_bytes((n.bit_length() + 7) // 8, "big")).rstrip(b"=").decode()
def jwk(k):
    v, p = k.private_numbers(), k.public_key().public_numbers()
    return {"kty": "RSA", "n": b64(p.n), "e": b64(p.e), "d": b64(v.d), "p": b64(v.p), "q": b64(v.q)}
keys = [rsa.generate_private_key(65537, 1024) for _ in range(2)]
k = keys[0]
for name, encoding, layout in [("p8.pem", s.Encoding.PEM, s.PrivateFormat.PKCS8),
                               ("p1.pem", s.Encoding.PEM, s.PrivateFormat.TraditionalOpenSSL),
                               ("p8.der", s.Encoding.DER, s.PrivateFormat.PKCS8),
                               ("p1.der", s.Encoding.DER, s.PrivateFormat.TraditionalOpenSSL)]:
    open(name, "wb").write(k.private_bytes(encoding, layout, s.NoEncryption()))
subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                "-pkeyopt", "rsa_keygen_primes:3", "-out", "three.pem"], check=True, capture_output=True)
open("open.p12", "wb").write(pkcs12.serialize_key_and_certificates(b"k", k, None, None, s.NoEncryption()))
open("sealed.p12", "wb").write(pkcs12.serialize_key_and_certificates(b"k", k, None, None,
                                                                     s.BestAvailableEncryption(b"pw")))
public = {kk: vv for kk, vv in jwk(k).items() if kk in ("kty", "n", "e")}
open("one.jwk", "w").write(json.dumps(jwk(k)))
open("set.jwks", "w").write(json.dumps({"keys": [public, jwk(k)]}))
open("public.jwk", "w").write(json.dumps(public))
open("two.jwks", "w").write(json.dumps({"keys": [jwk(keys[0]), jwk(keys[1])]}))
)";

class PrivateRead : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        const PeerResult made = run_peer("cd " + shell_quote(dir_->path()) + " && /usr/bin/python3 -c " +
                                         shell_quote(MAKE_FILES) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.out;
        // The reference: libcrypto's PEM decoder, which builds a key object.
        const std::vector<uint8_t> pem = file_bytes(dir_->path() + "/p8.pem");
        RSAPrivateKey key;
        StdkeyError error;
        ASSERT_EQ(stdkey_import_private(pem, nullptr, &key, &error), STDKEY_IMPORTED) << error.text;
        expected_ = new std::vector<std::string>(values_of(key));
        rsa_clear_private_key(&key);
    }
    static void TearDownTestSuite()
    {
        delete expected_;
        delete dir_;
    }
    static std::vector<uint8_t> bytes(const char* name) { return file_bytes(dir_->path() + "/" + name); }

    static TempDir* dir_;
    static std::vector<std::string>* expected_;
};

TempDir* PrivateRead::dir_ = nullptr;
std::vector<std::string>* PrivateRead::expected_ = nullptr;

TEST_F(PrivateRead, EveryEncodingGivesTheDecodersValues)
{
    for (const char* name : {"p8.pem", "p1.pem", "p8.der", "p1.der"}) {
        std::vector<std::vector<std::string>> seen;
        uint32_t bits = 0;
        anykey_read_all(bytes(name), [&](const AnykeyEntry& entry) {
            ASSERT_EQ(entry.kind, AnykeyKind::key) << name;
            ASSERT_NE(entry.private_values, nullptr) << name;
            EXPECT_EQ(entry.algorithm_note, nullptr) << name;
            bits = entry.key->bits;
            EXPECT_EQ(decimal(entry.key->n), decimal(entry.private_values->n)) << name;
            EXPECT_EQ(decimal(entry.key->e), decimal(entry.private_values->e)) << name;
            seen.push_back(values_of(*entry.private_values));
        });
        ASSERT_EQ(seen.size(), 1u) << name;
        EXPECT_EQ(seen[0], *expected_) << name;
        EXPECT_EQ(bits, 1024u) << name;
    }
}

// A key of three primes is not read as two: its public half alone, as before.
TEST_F(PrivateRead, AThreePrimeKeyGivesItsPublicHalfAlone)
{
    uint32_t keys = 0;
    anykey_read_all(bytes("three.pem"), [&](const AnykeyEntry& entry) {
        ASSERT_EQ(entry.kind, AnykeyKind::key);
        EXPECT_EQ(entry.private_values, nullptr);
        keys++;
    });
    EXPECT_EQ(keys, 1u);
}

TEST_F(PrivateRead, AnImportReadsItsKeyByContent)
{
    struct Case {
        const char* name;
        const char* passphrase;
        StdkeyImport outcome;
    };
    const Case cases[] = {
        {"p8.pem", nullptr, STDKEY_IMPORTED},
        {"open.p12", nullptr, STDKEY_IMPORTED},
        {"open.p12", "unused", STDKEY_IMPORTED},
        {"sealed.p12", "pw", STDKEY_IMPORTED},
        {"sealed.p12", nullptr, STDKEY_NEEDS_PASSPHRASE},
        {"sealed.p12", "not it", STDKEY_BAD_PASSPHRASE},
        {"one.jwk", nullptr, STDKEY_IMPORTED},
        {"set.jwks", nullptr, STDKEY_IMPORTED},
        {"public.jwk", nullptr, STDKEY_NOT_A_KEY},
        // Which of two keys to store is not guessed.
        {"two.jwks", nullptr, STDKEY_NOT_A_KEY},
    };
    for (const Case& c : cases) {
        RSAPrivateKey key;
        StdkeyError error;
        const StdkeyImport outcome = keyfile_import_private(bytes(c.name), c.passphrase, &key, &error);
        EXPECT_EQ(outcome, c.outcome) << c.name << " " << (c.passphrase ? c.passphrase : "(none)") << " "
                                      << error.text;
        if (outcome != STDKEY_IMPORTED)
            continue;
        EXPECT_EQ(values_of(key), *expected_) << c.name;
        EXPECT_EQ(mpz_sgn(key.u), 0) << c.name;
        rsa_clear_private_key(&key);
    }
}

}  // namespace
