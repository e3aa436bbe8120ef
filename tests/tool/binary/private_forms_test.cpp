// Private keys in the forms other than PEM: -i stores the key of a private
// JWK and of a PKCS#12 bundle (with or without a passphrase), and -a and
// -l with --passin read a bundle made under that passphrase, its key and
// its certificate. Keys and files are made here by Python; the fingerprints
// expected are openssl's digest of each key's SubjectPublicKeyInfo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "tool/harness.h"
#include "tool/keys.h"

namespace {

// Two 2048-bit keys: k0 as a private JWK (and its public half, and an EC
// JWK, as refusals), k1 in a bundle without a passphrase and one under
// "bundle secret"; fpr0 and fpr1 their fingerprints as openssl gives them.
constexpr const char* MAKE_FILES = R"(
import base64, json
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization as s
from cryptography.hazmat.primitives.asymmetric import rsa, ec
from cryptography.hazmat.primitives.serialization import pkcs12
import datetime
def b64(n):
    return base64.urlsafe_b64encode(n.to_bytes((n.bit_length() + 7) // 8, "big")).rstrip(b"=").decode()
keys = [rsa.generate_private_key(65537, 2048) for _ in range(2)]
for i, k in enumerate(keys):
    open(f"k{i}.pem", "wb").write(k.private_bytes(s.Encoding.PEM, s.PrivateFormat.PKCS8, s.NoEncryption()))
v, pub = keys[0].private_numbers(), keys[0].public_key().public_numbers()
public = {"kty": "RSA", "kid": "k0", "n": b64(pub.n), "e": b64(pub.e)}
private = dict(public, d=b64(v.d), p=b64(v.p), q=b64(v.q), dp=b64(v.dmp1), dq=b64(v.dmq1), qi=b64(v.iqmp))
open("private.jwk", "w").write(json.dumps(private, indent=1))
open("private-set.jwks", "w").write(json.dumps({"keys": [public, private]}))
open("public.jwk", "w").write(json.dumps(public))
c = ec.generate_private_key(ec.SECP256R1()).private_numbers()
open("ec.jwk", "w").write(json.dumps({"kty": "EC", "crv": "P-256", "x": b64(c.public_numbers.x),
                                      "y": b64(c.public_numbers.y), "d": b64(c.private_value)}))
name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "bundle")])
now = datetime.datetime(2026, 1, 1)
cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(keys[1].public_key())
        .serial_number(7).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=30))
        .sign(keys[1], hashes.SHA256()))
open("open.p12", "wb").write(pkcs12.serialize_key_and_certificates(b"k", keys[1], cert, None, s.NoEncryption()))
open("sealed.p12", "wb").write(pkcs12.serialize_key_and_certificates(
    b"k", keys[1], cert, None, s.BestAvailableEncryption(b"bundle secret")))
)";

// The hex SHA-256 of the SubjectPublicKeyInfo of the PEM key at path.
std::string openssl_fingerprint(const std::string& dir, const std::string& pem)
{
    const PeerResult result = run_peer("cd " + shell_quote(dir) + " && openssl pkey -in " + pem +
                                       " -pubout -outform DER | openssl dgst -sha256 -r");
    EXPECT_EQ(result.status, 0) << result.out;
    return result.out.substr(0, 64);
}

class PrivateForms : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        user_ = new FakeUser();
        give_seed_file(*user_);
        const PeerResult made = run_peer("cd " + shell_quote(user_->work()) + " && /usr/bin/python3 -c " +
                                         shell_quote(MAKE_FILES) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.out;
        fingerprints_ = new std::vector<std::string>{openssl_fingerprint(user_->work(), "k0.pem"),
                                                     openssl_fingerprint(user_->work(), "k1.pem")};
    }
    static void TearDownTestSuite()
    {
        delete fingerprints_;
        delete user_;
    }
    static FakeUser* user_;
    static std::vector<std::string>* fingerprints_;
};

FakeUser* PrivateForms::user_ = nullptr;
std::vector<std::string>* PrivateForms::fingerprints_ = nullptr;

struct ImportCase {
    const char* file;
    std::vector<std::string> passphrase;  // -P and its value, or nothing
    size_t key;                           // which key it holds
};

TEST_F(PrivateForms, ImportStoresTheKeyOfEachForm)
{
    const ImportCase cases[] = {
        {"private.jwk", {}, 0},
        {"private-set.jwks", {}, 0},
        {"open.p12", {}, 1},
        {"sealed.p12", {"-P", "bundle secret"}, 1},
        // A passphrase given for a bundle that needs none does no harm.
        {"open.p12", {"-P", "unused"}, 1},
    };
    int number = 0;
    for (const ImportCase& c : cases) {
        const std::string stored = "stored" + std::to_string(number++);
        std::vector<std::string> args = {"-i", c.file, "-f", stored, "-N", "", "-C", "imported"};
        args.insert(args.end(), c.passphrase.begin(), c.passphrase.end());
        const RunResult run = run_morvik(*user_, args);
        ASSERT_EQ(run.status, 0) << c.file << "\n" << run.err;
        const RunResult listed = run_morvik(*user_, {"-l", stored});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out, "2048 sha256:" + (*fingerprints_)[c.key] + " imported\n") << c.file;
    }
}

TEST_F(PrivateForms, ImportRefusesWhatHoldsNoUsableKey)
{
    struct Refusal {
        std::vector<std::string> args;
        std::string message;
    };
    const Refusal cases[] = {
        {{"-i", "sealed.p12", "-P", "not it"}, "Bad passphrase.\n"},
        {{"-i", "public.jwk"}, "public.jwk: not a PEM private key\n"},
        {{"-i", "ec.jwk"}, "ec.jwk: not an RSA key\n"},
    };
    for (const Refusal& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-f", "refused", "-N", "", "-C", "c"});
        const RunResult run = run_morvik(*user_, args);
        EXPECT_NE(run.status, 0) << c.args[1];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args[1] << "\n" << run.err;
        EXPECT_FALSE(file_exists(user_->work() + "/refused")) << c.args[1];
    }
}

// The bundle's key and its certificate are one key met at two places.
TEST_F(PrivateForms, AuditWithPassinReadsASealedBundle)
{
    write_file(user_->work() + "/pass.txt", "bundle secret\n", 0600);
    for (const std::string& source : {std::string("pass:bundle secret"), std::string("file:pass.txt")}) {
        const RunResult run = run_morvik(*user_, {"-a", "--json", "--all", "--passin", source, "sealed.p12"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("\"sha256\":\"" + (*fingerprints_)[1] + "\""), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\"places\":[{\"file\":\"sealed.p12\",\"line\":1},{\"file\":\"sealed.p12\",\"line\":2}]"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("\"keys\":1,"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\"encrypted_unchecked\":0,"), std::string::npos) << run.out;
    }
    // Another passphrase leaves the bundle encrypted and unchecked, as
    // without one; a bundle that needs none is read all the same (its key
    // and certificate: a duplicate, a warning).
    const RunResult wrong = run_morvik(*user_, {"-a", "--passin", "pass:not it", "sealed.p12", "open.p12"});
    EXPECT_EQ(wrong.status, 0) << wrong.err;
    EXPECT_EQ(wrong.err,
              "1 key checked, 0 vulnerable, 1 warning not shown (-w shows them), 1 encrypted key not checked.\n");
    const RunResult without = run_morvik(*user_, {"-a", "sealed.p12"});
    EXPECT_EQ(without.err, "0 keys checked, 0 vulnerable, 1 encrypted key not checked.\n");
}

TEST_F(PrivateForms, ListingWithPassinReadsASealedBundle)
{
    const std::string line = "2048 sha256:" + (*fingerprints_)[1] + " sealed.p12";
    const RunResult run = run_morvik(*user_, {"-l", "--passin", "pass:bundle secret", "sealed.p12"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, line + "\n" + line + "\n");
    // A mistyped passphrase is told apart from a bundle given none.
    const RunResult wrong = run_morvik(*user_, {"-l", "--passin", "pass:not it", "sealed.p12"});
    EXPECT_NE(wrong.status, 0);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "sealed.p12:1: encrypted PKCS#12 bundle that the passphrase given does not open\n");
}

}  // namespace
