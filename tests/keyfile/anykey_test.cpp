// The reader of every key a file holds, on files the openssl command makes:
// each DER form gives what its PEM form gives, and both give the numbers
// Python's cryptography or openssl itself reads; chains give every
// certificate; RSA-PSS keys are read as RSA with their parameters noted;
// hostile inputs are read in time linear in their size.
#include <gtest/gtest.h>

#include <gmp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "common/temp_dir.h"
#include "keyfile/anykey.h"
#include "keyfile/buffer.h"
#include "keyfile/stdkey.h"
#include "keyfile_fixture.h"

namespace {

std::string hex_of(const mpz_t value)
{
    std::unique_ptr<char, decltype(&std::free)> text(mpz_get_str(nullptr, 16, value), &std::free);
    return text.get();
}

// What one entry gave, copied out of the visit.
struct Seen {
    std::string format;
    uint32_t line = 0;
    std::string problem;  // empty for a key
    std::string n, e;     // lower-case hex
    std::optional<std::vector<std::string>> private_values;  // d, then the two primes in ascending order
    std::string note;     // empty when the entry has none
};

std::vector<Seen> read_all(const std::vector<uint8_t>& bytes)
{
    std::vector<Seen> seen;
    const uint32_t count = anykey_read_all(bytes, [&](const AnykeyEntry& entry) {
        Seen one;
        one.format = anykey_format_name(entry.format);
        one.line = entry.line;
        one.problem = entry.problem != nullptr ? entry.problem : "";
        if (entry.key != nullptr) {
            one.n = hex_of(entry.key->n);
            one.e = hex_of(entry.key->e);
            EXPECT_EQ(entry.key->bits, mpz_sizeinbase(entry.key->n, 2));
        }
        if (entry.private_values != nullptr) {
            std::vector<std::string> primes{hex_of(entry.private_values->p), hex_of(entry.private_values->q)};
            std::sort(primes.begin(), primes.end(), [](const std::string& a, const std::string& b) {
                return a.size() != b.size() ? a.size() < b.size() : a < b;
            });
            one.private_values = std::vector<std::string>{hex_of(entry.private_values->d), primes[0], primes[1]};
        }
        one.note = entry.algorithm_note != nullptr ? entry.algorithm_note : "";
        seen.push_back(one);
    });
    EXPECT_EQ(count, seen.size());
    return seen;
}

std::vector<Seen> read_file(const std::string& path)
{
    return read_all(read_bytes(path));
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Runs shell commands in dir; the test fails when they do.
void openssl_in(const TempDir& dir, const std::string& commands)
{
    ASSERT_EQ(run_peer("cd " + shell_quote(dir.path()) + " && (" + commands + ") 2>/dev/null").status, 0) << commands;
}

// n of a key or certificate file as openssl prints it ("Modulus=HEX"), in lower-case hex.
std::string openssl_modulus(const TempDir& dir, const std::string& command)
{
    const PeerResult result = run_peer("cd " + shell_quote(dir.path()) + " && " + command + " -noout -modulus");
    EXPECT_EQ(result.status, 0) << command;
    std::string hex = result.out.substr(result.out.find('=') + 1);
    hex.erase(hex.find_last_not_of("\n") + 1);
    hex = lower(hex);
    return hex.erase(0, std::min(hex.find_first_not_of('0'), hex.size()));
}

// One RSA key in every form openssl writes it, and keys of other types,
// made once for the suite.
class OpensslForms : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        openssl_in(*dir_,
                   "openssl genrsa -out rsa.pem 1024"
                   " && openssl pkey -in rsa.pem -pubout -out pub.pem"
                   " && openssl pkey -in rsa.pem -pubout -outform DER -out pub.der"
                   " && openssl rsa -in rsa.pem -RSAPublicKey_out -out rsapub.pem"
                   " && openssl rsa -in rsa.pem -RSAPublicKey_out -outform DER -out rsapub.der"
                   " && openssl pkcs8 -topk8 -nocrypt -in rsa.pem -outform DER -out p8.der"
                   " && openssl rsa -in rsa.pem -traditional -out p1.pem"
                   " && openssl rsa -in rsa.pem -traditional -outform DER -out p1.der"
                   " && openssl req -new -x509 -key rsa.pem -subj /CN=forms -days 2 -out cert.pem"
                   " && openssl x509 -in cert.pem -outform DER -out cert.der"
                   " && openssl pkcs8 -topk8 -in rsa.pem -v2 aes-256-cbc -passout pass:x -out enc.pem"
                   " && openssl rsa -in rsa.pem -traditional -aes128 -passout pass:x -out p1enc.pem"
                   " && openssl pkcs8 -topk8 -in rsa.pem -v2 aes-256-cbc -passout pass:x -outform DER -out enc.der"
                   " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem"
                   " && openssl pkey -in ec.pem -pubout -out ecpub.pem"
                   " && openssl pkey -in ec.pem -pubout -outform DER -out ecpub.der"
                   " && openssl pkcs8 -topk8 -nocrypt -in ec.pem -outform DER -out ec8.der"
                   " && openssl req -new -x509 -key ec.pem -subj /CN=ec -days 2 -out eccert.pem"
                   " && openssl x509 -in eccert.pem -outform DER -out eccert.der"
                   " && openssl genpkey -algorithm ed25519 -out ed.pem"
                   " && openssl pkey -in ed.pem -pubout -out edpub.pem"
                   " && openssl pkey -in ed.pem -pubout -outform DER -out edpub.der"
                   " && openssl pkcs8 -topk8 -nocrypt -in ed.pem -outform DER -out ed8.der");
        const PeerResult numbers = run_python(
            "import sys\n"
            "from cryptography.hazmat.primitives.serialization import load_pem_private_key\n"
            "m = load_pem_private_key(open(sys.argv[1], 'rb').read(), None).private_numbers()\n"
            "p, q = sorted([m.p, m.q])\n"
            "print(*(format(v, 'x') for v in (m.public_numbers.n, m.public_numbers.e, m.d, p, q)))\n",
            shell_quote(dir_->file("rsa.pem")));
        ASSERT_EQ(numbers.status, 0);
        std::istringstream in(numbers.out);
        in >> n_ >> e_ >> d_ >> p_ >> q_;
    }
    static void TearDownTestSuite() { delete dir_; }

    static TempDir* dir_;
    static std::string n_, e_, d_, p_, q_;
};

TempDir* OpensslForms::dir_ = nullptr;
std::string OpensslForms::n_, OpensslForms::e_, OpensslForms::d_, OpensslForms::p_, OpensslForms::q_;

struct FormCase {
    const char* file;
    const char* format;
    bool has_private;
};

TEST_F(OpensslForms, EveryDerAndPemFormGivesTheNumbersPythonReads)
{
    const FormCase cases[] = {
        {"pub.pem", "pem-public", false},          {"pub.der", "der-public", false},
        {"rsapub.pem", "pem-rsa-public", false},   {"rsapub.der", "der-rsa-public", false},
        {"rsa.pem", "pem-private", true},          {"p8.der", "der-private", true},
        {"p1.pem", "pem-rsa-private", true},       {"p1.der", "der-rsa-private", true},
        {"cert.pem", "certificate", false},        {"cert.der", "der-certificate", false},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<Seen> seen = read_file(dir_->file(c.file));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].format, c.format);
        EXPECT_EQ(seen[0].line, 1u);
        EXPECT_EQ(seen[0].problem, "");
        EXPECT_EQ(seen[0].n, n_);
        EXPECT_EQ(seen[0].e, e_);
        EXPECT_EQ(seen[0].note, "");
        ASSERT_EQ(seen[0].private_values.has_value(), c.has_private);
        if (c.has_private) {
            EXPECT_EQ(*seen[0].private_values, (std::vector<std::string>{d_, p_, q_}));
        }
    }
}

// Keys that give no RSA key give one entry with the problem, the same in
// DER as in PEM.
TEST_F(OpensslForms, OtherKeyTypesAndEncryptedKeysAreProblemsAlikeInDerAndPem)
{
    const struct {
        const char* pem;
        const char* der;
        const char* der_format;
        const char* problem;
    } cases[] = {
        {"enc.pem", "enc.der", "der-private", "encrypted private key"},
        {"p1enc.pem", nullptr, nullptr, "encrypted private key"},  // no DER form: PEM headers encrypt it
        {"ecpub.pem", "ecpub.der", "der-public", "not an RSA key"},
        {"ec.pem", "ec8.der", "der-private", "not an RSA key"},
        {"eccert.pem", "eccert.der", "der-certificate", "not an RSA key"},
        {"edpub.pem", "edpub.der", "der-public", "not an RSA key"},
        {"ed.pem", "ed8.der", "der-private", "not an RSA key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pem);
        const std::vector<Seen> pem = read_file(dir_->file(c.pem));
        ASSERT_EQ(pem.size(), 1u);
        EXPECT_EQ(pem[0].problem, c.problem);
        if (c.der == nullptr)
            continue;
        const std::vector<Seen> der = read_file(dir_->file(c.der));
        ASSERT_EQ(der.size(), 1u);
        EXPECT_EQ(der[0].format, c.der_format);
        EXPECT_EQ(der[0].problem, c.problem);
        EXPECT_EQ(der[0].n, "");
    }
}

// DER that is none of the structures, or is cut, is no key file (no entry);
// a structure with bytes after it is not taken whole.
TEST_F(OpensslForms, DerThatIsNoStructureIsNotAKeyFile)
{
    std::vector<uint8_t> cut = read_bytes(dir_->file("pub.der"));
    cut.pop_back();
    std::vector<uint8_t> trailing = read_bytes(dir_->file("rsapub.der"));
    trailing.push_back(0);
    const std::vector<std::vector<uint8_t>> cases = {
        {0x30, 0x00},
        {0x30, 0x03, 0x02, 0x01, 0x05},
        {0x30, 0x80, 0x00, 0x00},  // indefinite length is not DER
        cut,
        trailing,
    };
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(read_all(cases[i]).empty());
    }
}

// A root, an intermediate and a leaf, signed in a chain.
class CertificateChain : public testing::Test {
protected:
    void SetUp() override
    {
        openssl_in(dir_,
                   "openssl genrsa -out root.key 1024 && openssl genrsa -out mid.key 1024"
                   " && openssl genrsa -out leaf.key 1024"
                   " && openssl req -new -x509 -key root.key -subj /CN=root -days 2 -out root.pem"
                   " && openssl req -new -key mid.key -subj /CN=mid | openssl x509 -req -CA root.pem"
                   "    -CAkey root.key -CAcreateserial -days 2 -out mid.pem"
                   " && openssl req -new -key leaf.key -subj /CN=leaf | openssl x509 -req -CA mid.pem"
                   "    -CAkey mid.key -CAcreateserial -days 2 -out leaf.pem"
                   // As servers keep them: the leaf first, each with openssl's text before it.
                   " && for c in leaf mid root; do openssl x509 -in $c.pem -noout -subject; cat $c.pem; done"
                   "    > chain.pem"
                   " && for c in leaf mid root; do openssl x509 -in $c.pem -outform DER; done > chain.der");
        for (const char* name : {"leaf", "mid", "root"})
            moduli_.push_back(openssl_modulus(dir_, std::string("openssl x509 -in ") + name + ".pem"));
    }

    // The line of each BEGIN line of the PEM chain.
    std::vector<uint32_t> begin_lines()
    {
        const std::vector<uint8_t> bytes = read_bytes(dir_.file("chain.pem"));
        std::vector<uint32_t> lines;
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        std::string line;
        for (uint32_t number = 1; std::getline(in, line); number++)
            if (line.rfind("-----BEGIN", 0) == 0)
                lines.push_back(number);
        return lines;
    }

    TempDir dir_;
    std::vector<std::string> moduli_;
};

TEST_F(CertificateChain, PemAndDerChainsGiveEveryCertificateWithItsPlace)
{
    const std::vector<uint32_t> lines = begin_lines();
    ASSERT_EQ(lines.size(), 3u);
    const struct {
        const char* file;
        const char* format;
        std::vector<uint32_t> lines;
    } cases[] = {
        {"chain.pem", "certificate", lines},
        {"chain.der", "der-certificate", {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<Seen> seen = read_file(dir_.file(c.file));
        ASSERT_EQ(seen.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            EXPECT_EQ(seen[i].format, c.format);
            EXPECT_EQ(seen[i].line, c.lines[i]);
            EXPECT_EQ(seen[i].problem, "");
            EXPECT_EQ(seen[i].n, moduli_[i]);
        }
    }
}

// A DER chain whose tail is not a certificate gives what it read and one
// damaged entry where the damage is, then ends.
TEST_F(CertificateChain, ADamagedTailOfADerChainIsOneProblemEntry)
{
    std::vector<uint8_t> bytes = read_bytes(dir_.file("chain.der"));
    bytes.resize(bytes.size() - 10);
    bytes.insert(bytes.end(), {0x30, 0x03, 0x02, 0x01, 0x01});
    const std::vector<Seen> seen = read_all(bytes);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].n, moduli_[0]);
    EXPECT_EQ(seen[1].n, moduli_[1]);
    EXPECT_EQ(seen[2].line, 3u);
    EXPECT_EQ(seen[2].problem, "damaged DER structure");
}

// RSA-PSS keys as openssl makes them, bound to parameters or not, in each
// form that carries the algorithm: read as RSA keys with the note.
TEST(RsaPss, EveryFormIsReadAsRsaWithItsParametersNoted)
{
    const struct {
        const char* options;
        const char* note;
    } keys[] = {
        {"", "RSA-PSS"},
        {"-pkeyopt rsa_pss_keygen_md:sha256", "RSA-PSS sha256 mgf1-sha1 salt 20"},
        {"-pkeyopt rsa_pss_keygen_md:sha256 -pkeyopt rsa_pss_keygen_mgf1_md:sha256 "
         "-pkeyopt rsa_pss_keygen_saltlen:32",
         "RSA-PSS sha256 mgf1-sha256 salt 32"},
        {"-pkeyopt rsa_pss_keygen_md:sha512 -pkeyopt rsa_pss_keygen_mgf1_md:sha384 "
         "-pkeyopt rsa_pss_keygen_saltlen:48",
         "RSA-PSS sha512 mgf1-sha384 salt 48"},
    };
    const FormCase forms[] = {
        {"key.pem", "pem-private", true},  {"key.der", "der-private", true},
        {"pub.pem", "pem-public", false},  {"pub.der", "der-public", false},
        {"cert.pem", "certificate", false}, {"cert.der", "der-certificate", false},
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(key.note);
        const TempDir dir;
        openssl_in(dir, std::string("openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 ") +
                            key.options +
                            " -out key.pem"
                            " && openssl pkey -in key.pem -outform DER -out key.der"
                            " && openssl pkey -in key.pem -pubout -out pub.pem"
                            " && openssl pkey -in key.pem -pubout -outform DER -out pub.der"
                            " && openssl req -new -x509 -key key.pem -subj /CN=pss -days 2 -out cert.pem"
                            " && openssl x509 -in cert.pem -outform DER -out cert.der");
        const std::string n = openssl_modulus(dir, "openssl rsa -in key.pem");
        for (const FormCase& form : forms) {
            SCOPED_TRACE(form.file);
            const std::vector<Seen> seen = read_file(dir.file(form.file));
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].format, form.format);
            EXPECT_EQ(seen[0].problem, "");
            EXPECT_EQ(seen[0].n, n);
            EXPECT_EQ(seen[0].e, "10001");
            EXPECT_EQ(seen[0].note, key.note);
            EXPECT_EQ(seen[0].private_values.has_value(), form.has_private);
        }
    }
}

// Inputs made to cost time: each must be read within the guard, in a child
// process: 10 seconds of processor time (which other work on a shared
// machine does not eat into) and 2 minutes of wall time for a read that
// would wait. A hang guard, not a measure of speed: the scanner was
// quadratic on some of them (a 4 MB file of empty blocks took over a
// minute), and the reads take well under a second.
struct HostileCase {
    const char* name;
    std::function<std::vector<uint8_t>(const TempDir&)> make;
    size_t entries;     // how many entries the reader gives
    uint32_t bits = 0;  // the size of every key it gives, when not 0
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr size_t HOSTILE_SIZE = 4 << 20;

size_t pieces_in(const std::string& piece, size_t size = HOSTILE_SIZE)
{
    return (size + piece.size() - 1) / piece.size();
}

std::vector<uint8_t> repeated(const std::string& piece, size_t size = HOSTILE_SIZE)
{
    std::string text = piece;
    while (text.size() < size)
        text += text;
    text.resize(pieces_in(piece, size) * piece.size());
    return std::vector<uint8_t>(text.begin(), text.end());
}

const std::string EMPTY_BLOCK = "-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n";
const std::string OPEN_BLOCK = "-----BEGIN PUBLIC KEY-----\n";
const std::string TINY_BODY_BLOCK = "-----BEGIN PUBLIC KEY-----\nMAA=\n-----END PUBLIC KEY-----\n";

// A certificate of a 100 000-bit RSA key (an odd number of that size, made
// here and put in by openssl, which signs it with a small key).
std::vector<uint8_t> huge_key_certificate(const TempDir& dir, const char* form)
{
    gmp_randstate_t random;
    gmp_randinit_default(random);
    mpz_t n, e;
    mpz_inits(n, e, nullptr);
    mpz_urandomb(n, random, 100000);
    mpz_setbit(n, 99999);
    mpz_setbit(n, 0);
    mpz_set_ui(e, 65537);
    Buffer pem;
    buffer_init(&pem);
    StdkeyError error{};
    EXPECT_EQ(stdkey_public_pem(n, e, &pem, &error), 1) << error.text;
    write_bytes(dir.file("huge.pub"), std::vector<uint8_t>(buffer_data(&pem), buffer_data(&pem) + buffer_length(&pem)));
    buffer_free(&pem);
    mpz_clears(n, e, nullptr);
    gmp_randclear(random);
    openssl_in(dir, std::string("openssl genrsa -out ca.key 1024 && openssl x509 -new -subj /CN=huge -key ca.key"
                                " -force_pubkey huge.pub -days 2 -outform ") +
                        form + " -out huge.crt");
    return read_bytes(dir.file("huge.crt"));
}

const HostileCase HOSTILE[] = {
    {"empty_blocks", [](const TempDir&) { return repeated(EMPTY_BLOCK); }, pieces_in(EMPTY_BLOCK)},
    {"blocks_with_a_tiny_body", [](const TempDir&) { return repeated(TINY_BODY_BLOCK); },
     pieces_in(TINY_BODY_BLOCK)},
    {"begin_lines_without_end", [](const TempDir&) { return repeated(OPEN_BLOCK); }, pieces_in(OPEN_BLOCK)},
    {"end_lines_without_begin", [](const TempDir&) { return repeated("-----END PUBLIC KEY-----\n"); }, 0},
    {"begin_lines_of_no_key_label", [](const TempDir&) { return repeated("-----BEGIN X-----\n"); }, 0},
    {"one_long_line_in_a_block",
     [](const TempDir&) {
         std::vector<uint8_t> bytes = repeated(OPEN_BLOCK, 1);
         const std::vector<uint8_t> body = repeated("A");
         bytes.insert(bytes.end(), body.begin(), body.end());
         const std::string end = "\n-----END PUBLIC KEY-----\n";
         bytes.insert(bytes.end(), end.begin(), end.end());
         return bytes;
     },
     1},
    {"one_long_line_of_dashes", [](const TempDir&) { return repeated("-----BEGIN "); }, 0},
    {"short_der_elements", [](const TempDir&) { return repeated(std::string("\x30\x00", 2)); }, 0},
    {"certificate_then_short_der_elements",
     [](const TempDir& dir) {
         openssl_in(dir, "openssl req -new -x509 -newkey rsa:1024 -nodes -keyout k.pem -subj /CN=c -days 2 "
                         "-outform DER -out c.der");
         std::vector<uint8_t> bytes = read_bytes(dir.file("c.der"));
         const std::vector<uint8_t> tail = repeated(std::string("\x30\x00", 2));
         bytes.insert(bytes.end(), tail.begin(), tail.end());
         return bytes;
     },
     2},
    {"huge_key_certificate_pem", [](const TempDir& dir) { return huge_key_certificate(dir, "PEM"); }, 1, 100000},
    {"huge_key_certificate_der", [](const TempDir& dir) { return huge_key_certificate(dir, "DER"); }, 1, 100000},
};

class HostileInput : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, IsReadWithinTheGuard)
{
    const TempDir dir;
    const std::vector<uint8_t> bytes = GetParam().make(dir);
    const size_t expected = GetParam().entries;
    const uint32_t bits = GetParam().bits;
    const ChildResult child = run_in_child([&] {
        const rlimit processor{10, 11};
        ::setrlimit(RLIMIT_CPU, &processor);
        ::alarm(120);
        size_t entries = 0;
        anykey_read_all(bytes, [&](const AnykeyEntry& entry) {
            if (bits != 0 && entry.key != nullptr && entry.key->bits != bits)
                std::fprintf(stderr, "a key of %u bits\n", entry.key->bits);
            entries++;
        });
        if (entries != expected)
            std::fprintf(stderr, "%zu entries\n", entries);
        return entries == expected ? 0 : 1;
    });
    EXPECT_EQ(child.status, 0) << "(-24: over 10 s of processor time, -14: over 2 minutes) " << child.error_output;
    EXPECT_EQ(child.error_output, "");
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileInput, testing::ValuesIn(HOSTILE),
                         [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
