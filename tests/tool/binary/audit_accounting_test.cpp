// -a over trees nobody wrote for it: text and structures that only look
// like keys give no key (and no alarm), every key of a mixed fleet is
// accounted for in the summary and in the JSON summary object, an input's
// repeated errors are said a few times and the input counted once, and a
// certificate's key carries who the certificate names.
#include <gtest/gtest.h>

#include <gmp.h>

#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "tool/harness.h"

namespace {

// The JSON summary object, the last line of a JSON run's output.
std::string json_summary(const RunResult& run)
{
    const size_t at = run.out.rfind("{\"summary\":");
    return at == std::string::npos ? std::string() : run.out.substr(at);
}

std::string decimal(const mpz_t value)
{
    std::string text(mpz_sizeinbase(value, 10) + 2, '\0');
    mpz_get_str(text.data(), 10, value);
    text.resize(text.find('\0'));
    return text;
}

// DER of an INTEGER, for two-integer structures made by hand.
std::string der_length(size_t size)
{
    if (size < 0x80)
        return std::string(1, static_cast<char>(size));
    std::string bytes;
    for (size_t rest = size; rest > 0; rest >>= 8)
        bytes.insert(bytes.begin(), static_cast<char>(rest & 0xff));
    return static_cast<char>(0x80 | bytes.size()) + bytes;
}

std::string der_integer(const mpz_t value)
{
    std::string bytes((mpz_sizeinbase(value, 2) + 7) / 8 + 1, '\0');
    size_t count = 0;
    mpz_export(bytes.data() + 1, &count, 1, 1, 1, 0, value);
    bytes.resize(count + 1);
    if ((static_cast<unsigned char>(bytes[1]) & 0x80) == 0)
        bytes.erase(0, 1);
    return "\x02" + der_length(bytes.size()) + bytes;
}

std::string der_pair(const mpz_t first, const mpz_t second)
{
    const std::string body = der_integer(first) + der_integer(second);
    return "\x30" + der_length(body.size()) + body;
}

}  // namespace

// Real-world text with numbers in it and structures of two integers are
// not keys in a walk: no key, no finding, no error, and the run says there
// was nothing to check. A plausible key line among them is still found.
TEST(AuditAccounting, FalseFriendsInAWalkGiveNoKey)
{
    FakeUser user;
    mpz_t n, g, odd_n;
    mpz_inits(n, g, odd_n, nullptr);
    mpz_ui_pow_ui(odd_n, 2, 2047);
    mpz_add_ui(odd_n, odd_n, 0x1235);  // an odd 2048-bit number: a modulus in shape
    mpz_set_ui(g, 2);
    const std::string big = decimal(odd_n);
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"rgb.txt", "255 250 250 snow\n248 248 255 ghost white\n112 128 144 slate gray\n0 0 0 black\n"},
        {"dump.txt", "47 65 70 3d 20 31 32 33\n0a 0d 47 45 54 20 2f 20\n"},
        {"notes.txt", "2024 10 15 quarterly review\n2025 1 7 budget\n"},
        {"even-e.pub", "2048 2 " + big + " looks like a key\n"},
        {"wrong-bits.pub", "1024 65537 " + big + " bits do not agree\n"},
        {"e-one.pub", "2048 1 " + big + " exponent 1\n"},
        {"tiny.pub", "64 65537 18446744073709551557 too small\n"},
        {"dh.der", der_pair(odd_n, g)},
    };
    const std::string tree = user.work() + "/tree";
    shell_in(user.work(), "mkdir tree");
    for (const Case& c : cases)
        write_file(tree + "/" + c.name, c.content);
    const RunResult run = run_morvik(user, {"-a", "--json", "tree"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "{\"summary\":{\"keys\":0,\"vulnerable\":0,\"warnings_hidden\":0,\"other_algorithms\":0,"
                       "\"encrypted_unchecked\":0,\"not_keys\":0,\"read_already\":0,\"unreadable\":0}}\n");
    EXPECT_EQ(run.err, "No keys to check: the inputs hold none.\n0 keys checked, 0 vulnerable.\n");

    // One real key line in a file of junk makes it a key file; its junk is then said once.
    write_file(tree + "/mixed.pub", "2048 65537 " + big + " real\n47 65 70 3d\n");
    const RunResult mixed = run_morvik(user, {"-a", "tree"});
    EXPECT_EQ(mixed.err.find("tree/mixed.pub:2: not a public key line\n"), 0u) << mixed.err;
    EXPECT_NE(mixed.err.find("1 key checked"), std::string::npos) << mixed.err;
    EXPECT_NE(mixed.err.find("1 input could not be read."), std::string::npos) << mixed.err;
    EXPECT_EQ(mixed.out.find("rgb"), std::string::npos);

    // Named on purpose, the two integers are named for what they are, and
    // the note is read as the key lines it claims to be.
    const RunResult dh = run_morvik(user, {"-a", "tree/dh.der"});
    EXPECT_EQ(dh.status, 1);
    EXPECT_EQ(dh.err, "tree/dh.der:1: DH parameters, not a key\nNo keys to check: the inputs hold none.\n"
                      "0 keys checked, 0 vulnerable, 1 file that is not a key.\n");
    const RunResult note = run_morvik(user, {"-a", "tree/notes.txt"});
    EXPECT_NE(note.err.find("2 keys checked"), std::string::npos) << note.err;
    mpz_clears(n, g, odd_n, nullptr);
}

// The files of a process under /proc are text full of numbers, and
// several cannot be read at all: none of it is a key.
TEST(AuditAccounting, ProcIsNoFleet)
{
    FakeUser user;
    const RunResult run = run_morvik(user, {"-a", "--json", "/proc/self/"});
    EXPECT_EQ(run.out.find("\"findings\""), std::string::npos) << run.out.substr(0, 400);
    const std::string summary = json_summary(run);
    EXPECT_EQ(summary.find("{\"summary\":{\"keys\":0,\"vulnerable\":0,"), 0u) << summary;
    EXPECT_EQ(run.status & 4, 0);
}

// A fleet of every kind: RSA keys under every PEM label and structure
// that carries one (certificates under three labels, requests under two,
// PKCS#7 and CMS bundles in PEM and DER), keys of other algorithms (EC in
// both private forms and encrypted, Ed25519, DSA, an EC certificate), encrypted keys
// (PKCS#8 and PEM-header encryption, and this kind beside its public half),
// parameters and a damaged block. Each is counted once, in its place.
TEST(AuditAccounting, MixedFleetIsAccountedFor)
{
    FakeUser user;
    const std::string fleet = user.work() + "/fleet";
    shell_in(user.work(),
             "mkdir fleet && cd fleet"
             " && openssl genrsa -out rsa.pem 2048"
             " && openssl req -new -x509 -key rsa.pem -subj '/CN=fleet one/O=Acme, Inc.' -days 30 -set_serial 0x1f2e"
             "    -out cert.pem"
             " && sed 's/ CERTIFICATE-----/ X509 CERTIFICATE-----/' cert.pem > x509label.pem"
             " && openssl x509 -in cert.pem -trustout -addtrust serverAuth -out trusted.pem"
             " && openssl genrsa -out rsa2.pem 2048"
             " && openssl req -new -key rsa2.pem -subj /CN=request -out request.pem"
             " && sed 's/ CERTIFICATE REQUEST-----/ NEW CERTIFICATE REQUEST-----/' request.pem > newrequest.pem"
             " && openssl req -in request.pem -outform DER -out request.der"
             " && openssl ecparam -name prime256v1 -genkey -noout -out ec.pem"
             " && openssl pkey -in ec.pem -out ec8.pem"
             " && openssl ec -in ec.pem -aes128 -passout pass:x -out ecenc.pem"
             " && openssl genpkey -algorithm ed25519 -out ed.pem"
             " && openssl dsaparam -genkey -noout -out dsa8.pem 1024"
             " && openssl pkey -in dsa8.pem -traditional -out dsa.pem"
             " && openssl req -new -x509 -key ec.pem -subj /CN=ec -days 2 -out eccert.pem"
             " && openssl genrsa -out rsa3.pem 2048"
             " && openssl req -new -x509 -key rsa3.pem -subj /CN=bundled -days 2 -out bundled.pem"
             " && openssl crl2pkcs7 -nocrl -certfile bundled.pem -certfile eccert.pem -out bundle.p7b"
             " && openssl crl2pkcs7 -nocrl -certfile bundled.pem -outform DER -out bundle.p7b.der"
             " && sed 's/ PKCS7-----/ CMS-----/' bundle.p7b > bundle.cms"
             " && openssl pkcs8 -topk8 -in rsa2.pem -v2 aes-256-cbc -passout pass:x -out enc8.pem"
             " && openssl rsa -in rsa3.pem -traditional -aes128 -passout pass:x -out proc.pem"
             " && openssl genpkey -genparam -algorithm DH -pkeyopt dh_param:ffdhe2048 -out dh.pem"
             " && printf -- '-----BEGIN PUBLIC KEY-----\\nnot base64 at all\\n-----END PUBLIC KEY-----\\n' > bad.pem"
             " && rm dsa8.pem && mv rsa.pem rsa.key && cat rsa.key > pair.pem && openssl pkey -in rsa.key -pubout"
             "    >> pair.pem && cat enc8.pem >> pair.pem");
    // rsa2.pem, rsa3.pem, rsa.key, pair.pem (a private key, its public half
    // beside an encrypted key), cert.pem, x509label.pem, trusted.pem,
    // request.pem, newrequest.pem, request.der, bundled.pem, the RSA
    // certificate of each bundle: 15 places of 3 RSA keys, each key counted
    // once (pair.pem's encrypted key is taken as checked through the public
    // half beside it).
    const RunResult run = run_morvik(user, {"-a", "--json", "fleet"});
    EXPECT_EQ(run.status, 2) << run.err;
    // other: ec.pem, ec8.pem, ecenc.pem (encrypted, but its label says EC),
    // ed.pem, dsa.pem, eccert.pem, the EC certificate of bundle.p7b and
    // bundle.cms; encrypted alone: enc8.pem, proc.pem.
    EXPECT_EQ(json_summary(run), "{\"summary\":{\"keys\":3,\"vulnerable\":0,\"warnings_hidden\":0,"
                                 "\"other_algorithms\":8,\"encrypted_unchecked\":2,\"not_keys\":0,"
                                 "\"read_already\":0,\"unreadable\":1}}\n");
    EXPECT_EQ(run.err, "fleet/bad.pem:1: damaged PEM block\n"
                       "3 keys checked, 0 vulnerable, 8 keys of other algorithms, 2 encrypted keys not checked, "
                       "1 input could not be read.\n");
    // Every label and structure gave its key: each file is one of the places.
    for (const char* file : {"x509label.pem", "trusted.pem", "newrequest.pem", "request.der", "bundle.cms",
                             "bundle.p7b", "bundle.p7b.der", "request.pem", "cert.pem", "pair.pem"}) {
        const std::string place = std::string("{\"file\":\"fleet/") + file + "\",\"line\":1}";
        EXPECT_NE(run.out.find(place), std::string::npos) << place;
    }
    // The first place of a key read from a bundle or a request names its form.
    for (const char* format : {"\"file\":\"fleet/bundle.cms\",\"line\":1,\"format\":\"pem-pkcs7\"",
                               "\"file\":\"fleet/newrequest.pem\",\"line\":1,\"format\":\"pem-request\""})
        EXPECT_NE(run.out.find(format), std::string::npos) << format;

    // The certificate's identity, as openssl itself prints it.
    const PeerResult expected = run_peer("cd " + shell_quote(fleet) +
                                         " && openssl x509 -in cert.pem -noout -enddate -dateopt iso_8601");
    ASSERT_EQ(expected.status, 0);
    const std::string iso = expected.out.substr(expected.out.find('=') + 1);  // "2027-02-03 08:01:06Z"
    const std::string expiry = iso.substr(0, 10) + "T" + iso.substr(11, 9);
    EXPECT_NE(run.out.find("\"subject\":\"O=Acme\\\\, Inc.,CN=fleet one\",\"issuer\":\"O=Acme\\\\, Inc.,CN=fleet "
                           "one\",\"serial\":\"1f2e\",\"expiry\":\"" + expiry + "\""),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"format\":\"pem-request\",\"bits\":2048"), std::string::npos);
    EXPECT_NE(run.out.find("\"subject\":\"CN=request\",\"issuer\":null,\"serial\":null,\"expiry\":null"),
              std::string::npos);

    // Named one by one, parameters are a file that is not a key, and no key
    // of another algorithm or encrypted one is an error.
    const RunResult named = run_morvik(user, {"-a", "fleet/dh.pem", "fleet/ec.pem", "fleet/enc8.pem"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.err, "fleet/dh.pem:1: DH parameters, not a key\n"
                         "0 keys checked, 0 vulnerable, 1 key of another algorithm, 1 encrypted key not checked, "
                         "1 file that is not a key.\n");
}

// A file of many damaged blocks: three are said, then how many more; the
// file is one input that could not be read. JSON says the same.
TEST(AuditAccounting, RepeatedErrorsAreSaidAFewTimes)
{
    FakeUser user;
    std::string blocks;
    for (int i = 0; i < 1000; ++i)
        blocks += "-----BEGIN PUBLIC KEY-----\nbad\n-----END PUBLIC KEY-----\n";
    write_file(user.work() + "/damaged.pem", blocks);
    const RunResult run = run_morvik(user, {"-a", "damaged.pem"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "damaged.pem:1: damaged PEM block\ndamaged.pem:4: damaged PEM block\n"
                       "damaged.pem:7: damaged PEM block\ndamaged.pem: and 997 more errors\n"
                       "0 keys checked, 0 vulnerable, 1 input could not be read.\n");
    const RunResult json = run_morvik(user, {"-a", "--json", "--quiet", "damaged.pem"});
    EXPECT_EQ(json.out, "{\"file\":\"damaged.pem\",\"line\":1,\"error\":\"damaged PEM block\"}\n"
                        "{\"file\":\"damaged.pem\",\"line\":4,\"error\":\"damaged PEM block\"}\n"
                        "{\"file\":\"damaged.pem\",\"line\":7,\"error\":\"damaged PEM block\"}\n"
                        "{\"file\":\"damaged.pem\",\"error\":\"and 997 more errors\"}\n"
                        "{\"summary\":{\"keys\":0,\"vulnerable\":0,\"warnings_hidden\":0,\"other_algorithms\":0,"
                        "\"encrypted_unchecked\":0,\"not_keys\":0,\"read_already\":0,\"unreadable\":1}}\n");
    EXPECT_EQ(json.err, "damaged.pem:1: damaged PEM block\ndamaged.pem:4: damaged PEM block\n"
                        "damaged.pem:7: damaged PEM block\ndamaged.pem: and 997 more errors\n");
}

// A prime shared by many moduli: the line names three of the others and
// counts the rest; JSON names them all (up to the audit's own bound).
TEST(AuditAccounting, SharedPrimeLineNamesAFewOthers)
{
    FakeUser user;
    mpz_t p, q, n;
    mpz_inits(p, q, n, nullptr);
    mpz_ui_pow_ui(p, 2, 700);
    mpz_nextprime(p, p);
    mpz_set(q, p);
    std::string moduli;
    for (int i = 0; i < 8; ++i) {
        mpz_nextprime(q, q);
        mpz_mul(n, p, q);
        std::string hex(mpz_sizeinbase(n, 16) + 2, '\0');
        mpz_get_str(hex.data(), 16, n);
        moduli += hex.substr(0, hex.find('\0')) + "\n";
    }
    mpz_clears(p, q, n, nullptr);
    write_file(user.work() + "/moduli.txt", moduli);
    const RunResult run = run_morvik(user, {"-a", "--moduli", "moduli.txt"});
    EXPECT_NE(run.out.find("moduli.txt:1: sharedprimes vulnerable: shares a 701-bit factor with 7 other keys "
                           "(moduli.txt:2, moduli.txt:3, moduli.txt:4 and 4 others)\n"),
              std::string::npos)
        << run.out;
    const RunResult json = run_morvik(user, {"-a", "--json", "--moduli", "moduli.txt"});
    EXPECT_NE(json.out.find("\"others\":[\"moduli.txt:2\",\"moduli.txt:3\",\"moduli.txt:4\",\"moduli.txt:5\","
                            "\"moduli.txt:6\",\"moduli.txt:7\",\"moduli.txt:8\"],\"others_total\":7"),
              std::string::npos)
        << json.out.substr(0, 600);
}

// No key input at all is said, and an error, however it comes about; a
// fleet of other algorithms alone is no error (it is counted).
TEST(AuditAccounting, NothingToCheckIsAnError)
{
    FakeUser user;
    shell_in(user.work(), "mkdir empty && : > empty.txt && openssl genpkey -algorithm ed25519 -out ed.pem");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-a", "empty"}, 1, "No keys to check: the inputs hold none.\n0 keys checked, 0 vulnerable.\n"},
        {{"-a", "--moduli", "empty.txt"}, 1, "No keys to check: the inputs hold none.\n0 keys checked, 0 vulnerable.\n"},
        {{"-a", "--quiet", "empty"}, 1, "No keys to check: the inputs hold none.\n"},
        {{"-a", "ed.pem"}, 0, "0 keys checked, 0 vulnerable, 1 key of another algorithm.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult run = run_morvik(user, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}
