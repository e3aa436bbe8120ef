// The forms fleets keep their keys in besides PEM and DER: JWK objects and
// sets, DKIM and DNSKEY records, OpenPGP keys, PKCS#12 bundles, files of
// one base64 certificate a line, and certificate requests. Every form is
// made from the RFC example keys by Python's cryptography and by the
// formats' own layouts (tests/data/forms/make_forms.py), never by the
// reader under test, and each key read must have the fingerprint of its
// SubjectPublicKeyInfo that Python computes. Damaged records end in a
// problem, never a crash; text that only looks alike holds no key.
#include <gtest/gtest.h>

#include <gmp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "common/temp_dir.h"
#include "keyfile/anykey.h"
#include "keyfile/zone.h"
#include "keyfile/stdkey.h"
#include "keyfile_fixture.h"

namespace {

// What the entries of one file came to.
struct Read {
    std::vector<std::string> fingerprints;  // of the RSA keys, in order
    std::vector<std::string> parts;         // of the RSA keys that have one, in order
    std::vector<std::string> formats;       // of every entry
    uint32_t other = 0;
    std::vector<std::string> other_parts;   // of the keys of other algorithms that have one
    uint32_t encrypted = 0;
    uint32_t not_key = 0;
    std::vector<std::string> problems;      // of the damaged entries
    uint32_t with_private = 0;              // keys whose private values multiply to n
    uint32_t entries = 0;
};

std::string hex(const uint8_t* bytes, size_t size)
{
    std::string text;
    char two[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

Read read_entries(std::span<const uint8_t> bytes, AnykeyReading reading = AnykeyReading::named)
{
    Read read;
    read.entries = anykey_read_all(bytes, [&](const AnykeyEntry& entry) {
        read.formats.emplace_back(anykey_format_name(entry.format));
        switch (entry.kind) {
        case AnykeyKind::key: {
            uint8_t digest[STDKEY_SHA256_SIZE];
            StdkeyError error;
            EXPECT_EQ(stdkey_fingerprint(entry.key->n, entry.key->e, digest, &error), 1) << error.text;
            read.fingerprints.push_back(hex(digest, sizeof digest));
            if (entry.part != nullptr)
                read.parts.emplace_back(entry.part);
            if (entry.private_values != nullptr) {
                mpz_t product;
                mpz_init(product);
                mpz_mul(product, entry.private_values->p, entry.private_values->q);
                read.with_private += mpz_cmp(product, entry.key->n) == 0 ? 1 : 0;
                mpz_clear(product);
            }
            break;
        }
        case AnykeyKind::other_algorithm:
            read.other++;
            if (entry.part != nullptr)
                read.other_parts.emplace_back(entry.part);
            break;
        case AnykeyKind::encrypted:
            read.encrypted++;
            break;
        case AnykeyKind::not_key:
            read.not_key++;
            break;
        case AnykeyKind::damaged:
            read.problems.emplace_back(entry.problem);
            break;
        }
    }, reading);
    return read;
}

Read read_text(const std::string& text, AnykeyReading reading = AnykeyReading::named)
{
    return read_entries(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                        reading);
}

std::vector<std::string> split(const std::string& text, char by)
{
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    std::stringstream in(text);
    std::string piece;
    while (std::getline(in, piece, by))
        pieces.push_back(piece);
    return pieces;
}

// One line of expected.txt.
struct Expected {
    std::string file;
    std::vector<std::string> fingerprints;
    uint32_t other;
    uint32_t encrypted;
    uint32_t not_key;
    std::vector<std::string> parts;
};

// The format every entry of a file must have, by the file's name.
std::string format_of(const std::string& file)
{
    const std::pair<const char*, const char*> FORMATS[] = {
        {"jwk", "jwk"},     {"dkim", "dkim"},          {"dnskey", "dnskey"},     {".pgp", "openpgp"},
        {".asc", "openpgp"}, {".p12", "pkcs12"},       {"ct-dump", "certificate-line"},
        {"request.pem", "pem-request"},                {"request.der", "der-request"},
    };
    for (const auto& [piece, format] : FORMATS)
        if (file.find(piece) != std::string::npos)
            return format;
    return "?";
}

// Every form of the thirteen RFC example keys, made once for the suite.
class KnownKeyForms : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        const std::string data = MORVIK_TEST_DATA_DIR;
        const PeerResult made = run_peer("/usr/bin/python3 " + shell_quote(data + "/forms/make_forms.py") + " " +
                                         shell_quote(dir_->path()) + " " + data + "/rfc-example-keys/*.pem");
        ASSERT_EQ(made.status, 0);
        std::ifstream in(dir_->file("expected.txt"));
        std::string line;
        while (std::getline(in, line)) {
            const std::vector<std::string> fields = split(line, '\t');
            ASSERT_GE(fields.size(), 5u) << line;
            expected_.push_back({fields[0], split(fields[1], ','), static_cast<uint32_t>(std::stoul(fields[2])),
                                 static_cast<uint32_t>(std::stoul(fields[3])),
                                 static_cast<uint32_t>(std::stoul(fields[4])),
                                 fields.size() > 5 ? split(fields[5], ',') : std::vector<std::string>()});
        }
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
        expected_.clear();
    }
    static TempDir* dir_;
    static std::vector<Expected> expected_;
};

TempDir* KnownKeyForms::dir_ = nullptr;
std::vector<Expected> KnownKeyForms::expected_;

TEST_F(KnownKeyForms, EveryKeyIsReadWithItsFingerprintAndPlace)
{
    ASSERT_GT(expected_.size(), 40u);
    for (const Expected& want : expected_) {
        SCOPED_TRACE(want.file);
        const Read read = read_entries(read_bytes(dir_->file(want.file)));
        EXPECT_EQ(read.fingerprints, want.fingerprints);
        EXPECT_EQ(read.other, want.other);
        EXPECT_EQ(read.encrypted, want.encrypted);
        EXPECT_EQ(read.not_key, want.not_key);
        EXPECT_EQ(read.problems, std::vector<std::string>());
        EXPECT_EQ(read.parts, want.parts);
        for (const std::string& format : read.formats)
            EXPECT_EQ(format, format_of(want.file));
        EXPECT_EQ(read.entries, read.formats.size());
    }
}

// A tree holds these forms as much as a named file does: a walk finds the
// same keys.
TEST_F(KnownKeyForms, AWalkFindsTheSameKeys)
{
    for (const Expected& want : expected_) {
        SCOPED_TRACE(want.file);
        const Read read = read_entries(read_bytes(dir_->file(want.file)), AnykeyReading::in_walk);
        EXPECT_EQ(read.fingerprints, want.fingerprints);
        EXPECT_EQ(read.other, want.other);
    }
}

// A private JWK gives its primes, a PKCS#12 bundle its key's: the checks
// that need them can run.
TEST_F(KnownKeyForms, PrivateKeysGiveTheirPrimes)
{
    for (const Expected& want : expected_) {
        if (want.file.find("-private.jwk") == std::string::npos && want.file != "bundle.p12")
            continue;
        SCOPED_TRACE(want.file);
        EXPECT_EQ(read_entries(read_bytes(dir_->file(want.file))).with_private, 1u);
    }
    EXPECT_EQ(read_entries(read_bytes(dir_->file("key0.jwk"))).with_private, 0u);
}

// A record that should hold a key and does not: one problem each, said in
// the record's own terms, and never a key.
TEST(Forms, DamagedRecordsAreProblems)
{
    const std::string good_der_line =
        "MIIBszCCARygAwIBAgIBATANBgkqhkiG9w0BAQsFADAAMB4XDTI2MDEwMTAwMDAwMFoXDTI2MDEzMTAwMDAwMFowADCBnzANBgkqhkiG9w0B";
    struct Case {
        const char* name;
        std::string text;
        const char* problem;
    };
    std::string deep = "{\"kty\":\"RSA\",\"x\":";
    for (int i = 0; i < 100; ++i)
        deep += "[";
    const Case CASES[] = {
        {"JSON cut short", "{\"kty\":\"RSA\",\"n\":\"AQAB\"", "damaged JSON"},
        {"JSON nested too deep", deep, "damaged JSON"},
        {"JSON with a trailing comma", "{\"kty\":\"RSA\",}", "damaged JSON"},
        {"JWK n not base64url", "{\"kty\":\"RSA\",\"n\":\"a+b/\",\"e\":\"AQAB\"}", "damaged JWK"},
        {"JWK without e", "{\"kty\":\"RSA\",\"n\":\"AQAB\"}", "damaged JWK"},
        {"JWK with a zero modulus", "{\"kty\":\"RSA\",\"n\":\"AA\",\"e\":\"AQAB\"}",
         "damaged key (a zero modulus or exponent)"},
        {"JWK set of no array", "{\"keys\":{}}", "JWK set whose keys are no array"},
        {"JWK set member without kty", "{\"keys\":[{\"n\":\"AQAB\"}]}", "JWK without a key type"},
        {"DKIM p= not base64", "v=DKIM1; k=rsa; p=!!!!\n", "damaged DKIM key (p= is no base64)"},
        {"DKIM p= no key", "v=DKIM1; k=rsa; p=AAAA\n", "damaged key in the record"},
        {"DNSKEY key cut short", "example. IN DNSKEY 257 3 8 AQ==\n", "damaged DNSKEY record"},
        {"DNSKEY parenthesis left open", "example. IN DNSKEY 257 3 8 ( AwEAAc8=\n", "damaged DNSKEY record"},
        {"DNSKEY without its key", "example. IN DNSKEY 257 3 8\n", "damaged DNSKEY record"},
        {"OpenPGP packet cut short", std::string("\x99\x01\x0d\x04", 4), "damaged OpenPGP packet"},
        {"OpenPGP MPI past the packet", std::string("\xc6\x08\x04\x00\x00\x00\x00\x01\x04\x00", 10),
         "damaged OpenPGP key packet"},
        {"OpenPGP unknown version", std::string("\xc6\x03\x09\x00\x00", 5), "damaged OpenPGP key packet"},
        {"OpenPGP armor not base64",
         "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n!!!!\n-----END PGP PUBLIC KEY BLOCK-----\n",
         "damaged OpenPGP armor"},
        {"OpenPGP armor of no key",
         "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nzQNhYmM=\n-----END PGP PUBLIC KEY BLOCK-----\n",
         "OpenPGP armor without a key"},
        {"certificate line cut short", good_der_line + "\n", "not a base64 certificate"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        const Read read = read_text(c.text);
        EXPECT_EQ(read.problems, std::vector<std::string>{c.problem});
        EXPECT_TRUE(read.fingerprints.empty());
    }
}

// An OpenPGP key of version 3 has no fingerprint of its packet: it is
// named by its place alone, whatever its algorithm.
TEST(Forms, OldOpenPgpKeysHaveNoKeyId)
{
    // Version 3, a time, a validity, DSA (17), then one MPI of 8 bits.
    const Read dsa = read_text(std::string("\xc6\x0b\x03\x00\x00\x00\x00\x00\x00\x11\x00\x08\x05", 13));
    EXPECT_EQ(dsa.other, 1u);
    EXPECT_EQ(dsa.other_parts, std::vector<std::string>());
    // The same of RSA (1), n = 0xc5 and e = 3.
    const Read rsa =
        read_text(std::string("\xc6\x0e\x03\x00\x00\x00\x00\x00\x00\x01\x00\x08\xc5\x00\x02\x03", 16));
    EXPECT_EQ(rsa.fingerprints.size(), 1u);
    EXPECT_EQ(rsa.parts, std::vector<std::string>());
}

// Text and binary that only look like one of the forms, met in a walk over
// a tree: no key, no problem, not even an entry.
TEST(Forms, LookAlikesInATreeAreNoKeys)
{
    struct Case {
        const char* name;
        std::string text;
        bool named_too;  // a file named on purpose holds none either
    };
    const Case CASES[] = {
        {"a package manifest", "{\"name\":\"x\",\"version\":\"1.0\",\"keys\":[]}\n", true},
        {"JSON of other things", "{\"a\": [1, 2.5e3, true, null, \"\\u00e9\"]}", true},
        {"a script beginning with a brace", "{ echo hi; }\n", false},
        {"a zone without keys", "$TTL 3600\nexample.com. IN NS ns.example.com.\nwww IN A 192.0.2.1\n", true},
        {"a TXT record of SPF", "example.com. IN TXT \"v=spf1 p=foo -all\"\n", true},
        {"tags that are no DKIM record", "p=1; q=2\n", true},
        {"prose about DNSKEY records", "A DNSKEY record holds flags, a protocol and an algorithm.\n", true},
        {"DNSKEY without its numbers", "example. IN DNSKEY 257 3 RSA AwEAAc8=\n", true},
        {"documentation of DKIM", "v=DKIM1; k=rsa; p=<the public key>\n", false},
        {"documentation of DNSKEY", "example. IN DNSKEY 257 3 8 ( <key> )\n", false},
        {"a base64 line of no certificate", "MII" + std::string(200, 'A') + "\n", false},
        {"binary beginning like a key packet", std::string("\x99\x00\x01\x07 rest of a picture", 21), false},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_text(c.text, AnykeyReading::in_walk).entries, 0u);
        if (c.named_too) {
            EXPECT_EQ(read_text(c.text).entries, 0u);
        }
    }
}

}  // namespace

// A parenthesis or quote left open in a large file that is no zone (a list
// of packages, a log) never gathers the rest of the file into one record:
// what a record holds stays within its bound, and a real record after the
// junk, once the dropped record's line has ended, is still read whole.
TEST(Forms, AnOpenParenthesisDoesNotGatherTheRestOfAFile)
{
    for (const char* opening : {"(", "\""}) {
        std::string text = std::string("name ") + opening + "\n";
        for (int i = 0; i < 200000; ++i)
            text += "word" + std::to_string(i) + " ";
        text += "\nexample.com. IN DNSKEY 256 3 8 AwEAAQ==\n";
        size_t largest = 0;
        bool last_read = false;
        zone_records(text, [&](const ZoneRecord& record) {
            size_t bytes = 0;
            for (const ZoneToken& token : record.tokens)
                bytes += token.text.size();
            largest = std::max(largest, bytes);
            last_read = record.tokens.size() == 7 && record.tokens[3].text == "256";
        });
        EXPECT_LE(largest, 64u * 1024) << opening;
        EXPECT_TRUE(last_read) << opening;
    }
}
