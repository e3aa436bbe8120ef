// The standard encodings, checked against the openssl command and Python's
// cryptography package: what we write they read back with the same numbers,
// and what they write we read.
#include <gtest/gtest.h>

#include <gmp.h>

#include <string>
#include <vector>

#include "common/decimal.h"
#include "common/peer_tools.h"
#include "common/temp_dir.h"
#include "keyfile/stdkey.h"
#include "keyfile_fixture.h"

namespace {

std::string to_hex(const uint8_t* bytes, size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; i++) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// A Buffer's bytes as a string; the buffer is released.
std::string take(Buffer* buffer)
{
    std::string bytes(reinterpret_cast<const char*>(buffer_data(buffer)), buffer_length(buffer));
    buffer_free(buffer);
    return bytes;
}

std::string public_pem(const RSAPrivateKey& key)
{
    Buffer out;
    buffer_init(&out);
    StdkeyError error{};
    EXPECT_EQ(stdkey_public_pem(key.n, key.e, &out, &error), 1) << error.text;
    return take(&out);
}

std::string pkcs8(const RSAPrivateKey& key, const char* passphrase)
{
    Buffer out;
    buffer_init(&out);
    StdkeyError error{};
    EXPECT_EQ(stdkey_private_pkcs8(&key, passphrase, &out, &error), 1) << error.text;
    return take(&out);
}

void write_text(const std::string& path, const std::string& text)
{
    write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string read_text(const std::string& path)
{
    const auto bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// n e d p q dmp1 dmq1 iqmp of a PEM private key as Python's cryptography
// reads it (an empty passphrase: unencrypted).
std::string python_numbers(const std::string& path, const std::string& passphrase)
{
    const PeerResult result = run_python(
        "import sys\n"
        "from cryptography.hazmat.primitives.serialization import load_pem_private_key\n"
        "k = load_pem_private_key(open(sys.argv[1], 'rb').read(), sys.argv[2].encode() or None)\n"
        "m = k.private_numbers()\n"
        "print(m.public_numbers.n, m.public_numbers.e, m.d, m.p, m.q, m.dmp1, m.dmq1, m.iqmp)\n",
        shell_quote(path) + " " + shell_quote(passphrase));
    EXPECT_EQ(result.status, 0);
    return result.out;
}

// The same line for our record, which stores the larger prime first.
std::string expected_numbers(const RSAPrivateKey& key)
{
    mpz_t dq, dp;
    mpz_inits(dq, dp, nullptr);
    mpz_sub_ui(dq, key.q, 1);
    mpz_mod(dq, key.d, dq);
    mpz_sub_ui(dp, key.p, 1);
    mpz_mod(dp, key.d, dp);
    const std::string line = decimal(key.n) + " " + decimal(key.e) + " " + decimal(key.d) + " " + decimal(key.q) +
                             " " + decimal(key.p) + " " + decimal(dq) + " " + decimal(dp) + " " + decimal(key.u) +
                             "\n";
    mpz_clears(dq, dp, nullptr);
    return line;
}

TEST(StdkeyPublic, DerPemAndFingerprintAreWhatOpensslMakesOfTheKey)
{
    const VectorKey vector;
    const TempDir dir;
    const std::string pem = public_pem(vector.key);
    EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    write_text(dir.file("pub.pem"), pem);

    // openssl re-encodes it to the same text and the same DER.
    const PeerResult again = run_peer("openssl pkey -pubin -in " + dir.file("pub.pem"));
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.out, pem);
    ASSERT_EQ(run_peer("openssl pkey -pubin -in " + dir.file("pub.pem") + " -outform DER -out " + dir.file("pub.der"))
                  .status,
              0);
    Buffer der;
    buffer_init(&der);
    StdkeyError error{};
    ASSERT_EQ(stdkey_public_der(vector.key.n, vector.key.e, &der, &error), 1) << error.text;
    const std::string ours = take(&der);
    EXPECT_EQ(ours, read_text(dir.file("pub.der")));

    uint8_t digest[STDKEY_SHA256_SIZE];
    ASSERT_EQ(stdkey_fingerprint(vector.key.n, vector.key.e, digest, &error), 1) << error.text;
    const PeerResult sum = run_peer("openssl pkey -pubin -in " + dir.file("pub.pem") +
                                    " -outform DER | openssl dgst -sha256 -r");
    ASSERT_EQ(sum.status, 0);
    EXPECT_EQ(sum.out.substr(0, 64), to_hex(digest, sizeof digest));

    const PeerResult numbers = run_python(
        "import sys\n"
        "from cryptography.hazmat.primitives.serialization import load_pem_public_key\n"
        "k = load_pem_public_key(open(sys.argv[1], 'rb').read()).public_numbers()\n"
        "print(k.n, k.e)\n",
        dir.file("pub.pem"));
    EXPECT_EQ(numbers.out, decimal(vector.key.n) + " " + decimal(vector.key.e) + "\n");
}

TEST(StdkeyPrivate, UnprotectedPkcs8IsValidAndCanonical)
{
    const VectorKey vector;
    const TempDir dir;
    const std::string pem = pkcs8(vector.key, "");
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    write_text(dir.file("key.pem"), pem);

    const PeerResult check = run_peer("openssl pkey -check -noout -in " + dir.file("key.pem"));
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "Key is valid\n");
    const PeerResult again = run_peer("openssl pkey -in " + dir.file("key.pem"));
    EXPECT_EQ(again.out, pem);
    EXPECT_EQ(python_numbers(dir.file("key.pem"), ""), expected_numbers(vector.key));
}

TEST(StdkeyPrivate, ProtectedPkcs8UsesPbkdf2Sha256With600000IterationsAndAes256)
{
    const VectorKey vector;
    const TempDir dir;
    const std::string pem = pkcs8(vector.key, "export pass");
    EXPECT_EQ(pem.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
    write_text(dir.file("key.pem"), pem);

    const PeerResult check = run_peer("openssl pkey -check -noout -passin pass:'export pass' -in " + dir.file("key.pem"));
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "Key is valid\n");
    EXPECT_NE(run_peer("openssl pkey -noout -passin pass:wrong -in " + dir.file("key.pem") + " 2>/dev/null").status, 0);
    EXPECT_EQ(python_numbers(dir.file("key.pem"), "export pass"), expected_numbers(vector.key));

    // The algorithm identifiers and their parameters, as openssl reads them.
    const PeerResult asn1 = run_peer("openssl asn1parse -in " + dir.file("key.pem"));
    ASSERT_EQ(asn1.status, 0);
    for (const char* expected :
         {":PBES2", ":PBKDF2", ":hmacWithSHA256", ":aes-256-cbc", "INTEGER           :0927C0",
          "prim: OCTET STRING      [HEX DUMP]:"}) {
        EXPECT_NE(asn1.out.find(expected), std::string::npos) << expected << "\n" << asn1.out;
    }
    // Salt (16 bytes) and IV (16 bytes) are the two short octet strings.
    size_t short_strings = 0;
    for (size_t at = 0; (at = asn1.out.find("l=  16 prim: OCTET STRING", at)) != std::string::npos; at++)
        short_strings++;
    EXPECT_EQ(short_strings, 2u) << asn1.out;

    // A fresh salt and IV each time.
    EXPECT_NE(pkcs8(vector.key, "export pass"), pem);
}

// Keys written by openssl in every PEM form it has for a private RSA key.
struct OpensslKey {
    const char* name;
    const char* command;  // writes key.pem in the current directory
    const char* passphrase;
};

constexpr OpensslKey OPENSSL_KEYS[] = {
    {"genrsa_pkcs8", "openssl genrsa -out key.pem 1024", ""},
    {"genrsa_pkcs1", "openssl genrsa -traditional -out key.pem 1024", ""},
    {"genrsa_pkcs8_encrypted", "openssl genrsa -aes256 -passout pass:secret -out key.pem 1024", "secret"},
    {"genrsa_pkcs1_encrypted", "openssl genrsa -traditional -aes128 -passout pass:secret -out key.pem 1024",
     "secret"},
    {"pkcs8_scrypt",
     "openssl genrsa 1024 | openssl pkcs8 -topk8 -scrypt -scrypt_N 16384 -scrypt_r 8 -scrypt_p 1 "
     "-passout pass:secret -out key.pem",
     "secret"},
    {"pkcs8_pbe_sha1_3des",
     "openssl genrsa 1024 | openssl pkcs8 -topk8 -v1 PBE-SHA1-3DES -passout pass:secret -out key.pem", "secret"},
    {"genpkey_exponent_3",
     "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1536 -pkeyopt rsa_keygen_pubexp:3 -out key.pem", ""},
};

void PrintTo(const OpensslKey& key, std::ostream* os)
{
    *os << key.name;
}

class FromOpenssl : public testing::TestWithParam<OpensslKey> {};

TEST_P(FromOpenssl, ImportsTheSameNumbersAndExportsTheSameKey)
{
    const OpensslKey& source = GetParam();
    const TempDir dir;
    ASSERT_EQ(run_peer("cd " + dir.path() + " && " + source.command + " 2>/dev/null").status, 0);
    const std::vector<uint8_t> pem = read_bytes(dir.file("key.pem"));
    const bool encrypted = source.passphrase[0] != '\0';

    RSAPrivateKey key;
    StdkeyError error{};
    if (encrypted) {
        EXPECT_EQ(stdkey_import_private(pem, nullptr, &key, &error), STDKEY_NEEDS_PASSPHRASE);
        EXPECT_EQ(stdkey_import_private(pem, "not it", &key, &error), STDKEY_BAD_PASSPHRASE);
    }
    ASSERT_EQ(stdkey_import_private(pem, source.passphrase, &key, &error), STDKEY_IMPORTED) << error.text;
    ASSERT_EQ(rsa_complete_private_key(&key), 1);
    EXPECT_LT(mpz_cmp(key.p, key.q), 0);
    EXPECT_EQ(python_numbers(dir.file("key.pem"), source.passphrase), expected_numbers(key));

    // openssl stores the larger prime first and keeps d as it made it, so
    // the export equals openssl's own unencrypted PKCS#8 byte for byte.
    const PeerResult plain = run_peer("openssl pkcs8 -topk8 -nocrypt -passin pass:" + std::string(source.passphrase) +
                                      " -in " + dir.file("key.pem"));
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(pkcs8(key, ""), plain.out);
    rsa_clear_private_key(&key);
}

INSTANTIATE_TEST_SUITE_P(Forms, FromOpenssl, testing::ValuesIn(OPENSSL_KEYS),
                         [](const testing::TestParamInfo<OpensslKey>& info) { return info.param.name; });

TEST(StdkeyImport, OwnExportComesBackUnchanged)
{
    const VectorKey vector;
    for (const char* passphrase : {"", "round trip"}) {
        const std::string pem = pkcs8(vector.key, passphrase);
        RSAPrivateKey key;
        StdkeyError error{};
        ASSERT_EQ(stdkey_import_private({reinterpret_cast<const uint8_t*>(pem.data()), pem.size()}, passphrase, &key,
                                        &error),
                  STDKEY_IMPORTED)
            << error.text;
        ASSERT_EQ(rsa_complete_private_key(&key), 1);
        key.bits = vector.key.bits;  // the only value the encodings do not hold
        EXPECT_TRUE(same_private_key(key, vector.key)) << passphrase;
        rsa_clear_private_key(&key);
    }
}

// What cannot be imported, each made by a real tool where one makes it.
struct Refusal {
    const char* name;
    const char* command;  // writes in.pem in the current directory
    StdkeyImport outcome;
};

constexpr Refusal REFUSALS[] = {
    {"ec_key", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out in.pem", STDKEY_NOT_RSA},
    {"rsa_pss_key", "openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 -out in.pem", STDKEY_NOT_RSA},
    {"three_primes",
     "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_primes:3 -out in.pem",
     STDKEY_MULTI_PRIME},
    {"public_key", "openssl genrsa 1024 | openssl pkey -pubout -out in.pem", STDKEY_NOT_A_KEY},
    {"pkcs1_public_key", "openssl genrsa 1024 | openssl rsa -RSAPublicKey_out -out in.pem", STDKEY_NOT_A_KEY},
    {"certificate",
     "openssl req -x509 -newkey rsa:1024 -nodes -keyout /dev/null -subj /CN=x -days 1 -out in.pem", STDKEY_NOT_A_KEY},
    {"der_not_pem", "openssl genrsa 1024 | openssl pkey -outform DER -out in.pem", STDKEY_NOT_A_KEY},
    {"text", "echo 'not a key at all' > in.pem", STDKEY_NOT_A_KEY},
    {"damaged_body", "openssl genrsa 1024 | sed '5s/[A-Za-z]/A/g' > in.pem", STDKEY_NOT_A_KEY},
    {"empty", ": > in.pem", STDKEY_NOT_A_KEY},
};

void PrintTo(const Refusal& refusal, std::ostream* os)
{
    *os << refusal.name;
}

class ImportRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(ImportRefusal, IsRefusedWithNothingLeftToRelease)
{
    const TempDir dir;
    ASSERT_EQ(run_peer("cd " + dir.path() + " && (" + GetParam().command + ") 2>/dev/null").status, 0);
    const std::vector<uint8_t> pem = read_bytes(dir.file("in.pem"));
    RSAPrivateKey key;
    StdkeyError error{};
    // Also with a passphrase, which an unencrypted file must not need.
    EXPECT_EQ(stdkey_import_private(pem, nullptr, &key, &error), GetParam().outcome);
    EXPECT_EQ(stdkey_import_private(pem, "unused", &key, &error), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ImportRefusal, testing::ValuesIn(REFUSALS),
                         [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Encrypted keys whose key derivation would cost too much. The files were
// written by openssl (passphrase "pw") with a count or cost it could still
// afford, and then had that one DER integer raised in place: 2^31 - 1
// iterations would take minutes, and scrypt with N = 2^22, r = 4 needs 2 GiB,
// beyond what libcrypto allows.
struct CostlyKey {
    const char* name;
    const char* file;  // under tests/data/keyfiles
    const char* passphrase;
    StdkeyImport outcome;
};

constexpr CostlyKey COSTLY_KEYS[] = {
    // Refused before anything is derived, so before a passphrase is asked.
    {"pbkdf2_2147483647_no_passphrase", "pkcs8-pbkdf2-2147483647-iterations.pem", nullptr,
     STDKEY_TOO_MANY_ITERATIONS},
    {"pbkdf2_2147483647", "pkcs8-pbkdf2-2147483647-iterations.pem", "pw", STDKEY_TOO_MANY_ITERATIONS},
    {"pbkdf2_one_over_the_cap", "pkcs8-pbkdf2-10000001-iterations.pem", "pw", STDKEY_TOO_MANY_ITERATIONS},
    {"pbe_sha1_3des_2147483647", "pkcs8-pbe-sha1-3des-2147483647-iterations.pem", "pw",
     STDKEY_TOO_MANY_ITERATIONS},
    {"scrypt_no_passphrase", "pkcs8-scrypt-n4194304-r4.pem", nullptr, STDKEY_NEEDS_PASSPHRASE},
    // Not "bad passphrase": no passphrase could open it here.
    {"scrypt_over_the_memory_limit", "pkcs8-scrypt-n4194304-r4.pem", "pw", STDKEY_SCRYPT_MEMORY},
    {"scrypt_over_the_memory_limit_other_passphrase", "pkcs8-scrypt-n4194304-r4.pem", "not it",
     STDKEY_SCRYPT_MEMORY},
};

void PrintTo(const CostlyKey& key, std::ostream* os)
{
    *os << key.name;
}

class CostlyImport : public testing::TestWithParam<CostlyKey> {};

TEST_P(CostlyImport, IsRefusedForWhatItIsWithNothingLeftToRelease)
{
    const std::vector<uint8_t> pem = test_data(GetParam().file);
    RSAPrivateKey key;
    StdkeyError error{};
    EXPECT_EQ(stdkey_import_private(pem, GetParam().passphrase, &key, &error), GetParam().outcome);
    if (GetParam().outcome == STDKEY_TOO_MANY_ITERATIONS) {
        EXPECT_NE(std::string(error.text).find("iterations, more than 10000000"), std::string::npos) << error.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CostlyImport, testing::ValuesIn(COSTLY_KEYS),
                         [](const testing::TestParamInfo<CostlyKey>& info) { return info.param.name; });

}  // namespace
