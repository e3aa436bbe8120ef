// -l over many files and every format it reads, the text lines and the
// JSON objects checked against openssl's digest of the same public key and
// read by a JSON parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "tool/harness.h"
#include "tool/keys.h"

namespace {

// openssl's SHA-256 over the DER public key of a PEM file openssl reads.
std::string openssl_digest(const std::string& dir, const std::string& read_public)
{
    const PeerResult result =
        run_peer("cd " + shell_quote(dir) + " && " + read_public + " -outform DER | openssl dgst -sha256 -r");
    EXPECT_EQ(result.status, 0) << read_public;
    return result.out.substr(0, 64);
}

struct FormatCase {
    const char* file;
    const char* format;     // as the JSON object names it
    const char* comment;    // null where the format has none
};

// One key made by openssl, written in each form -l reads, and one of our
// key files with its ".pub".
class ListingFixture : public testing::Test {
protected:
    void SetUp() override
    {
        give_seed_file(user);
        const std::string w = shell_quote(user.work());
        ASSERT_EQ(run_peer("cd " + w + " && openssl genrsa -out pkcs8.pem 1024 2>/dev/null && "
                           "openssl rsa -in pkcs8.pem -traditional -out pkcs1.pem 2>/dev/null && "
                           "openssl pkey -in pkcs8.pem -pubout -out spki.pem && "
                           "openssl rsa -in pkcs8.pem -RSAPublicKey_out -out rsapub.pem 2>/dev/null && "
                           "openssl req -new -x509 -key pkcs8.pem -subj /CN=listing -days 1 -out cert.pem").status,
                  0);
        ASSERT_EQ(run_morvik(user, {"-b", "1024", "-f", "own", "-P", "", "-C", "own key"}).status, 0);
        ASSERT_EQ(run_morvik(user, {"-e", "pem", "-f", "own", "-o", "own.pem"}).status, 0);
        openssl_sum = openssl_digest(user.work(), "openssl pkey -in pkcs8.pem -pubout");
        own_sum = openssl_digest(user.work(), "openssl pkey -in own.pem -pubin");
        // A 1024-bit key of ours may have a modulus of 1023 bits.
        own_bits = run_peer("openssl pkey -pubin -in " + w + "/own.pem -text -noout | "
                            "sed -n 's/.*(\\([0-9]*\\) bit)/\\1/p'").out;
        own_bits.pop_back();
    }

    FakeUser user;
    std::string openssl_sum;
    std::string own_sum;
    std::string own_bits;
};

// The JSON lines of a run, each checked by Python's parser and printed back
// as "file format bits sha256 base64-matches-hex comment".
std::string parsed_json(const std::string& out)
{
    const PeerResult result = run_python(
        "import sys, json, base64\n"
        "for line in sys.stdin:\n"
        "    o = json.loads(line)\n"
        "    same = base64.b64decode(o['sha256_base64']).hex() == o['sha256']\n"
        "    print(o['file'], o['line'], o['format'], o['bits'], o['sha256'], same, o['comment'])\n",
        "<<'EOF'\n" + out + "EOF");
    EXPECT_EQ(result.status, 0) << out;
    return result.out;
}

TEST_F(ListingFixture, EveryFormatGivesOpensslsDigest)
{
    const FormatCase cases[] = {
        {"pkcs8.pem", "pem-private", nullptr},   {"pkcs1.pem", "pem-rsa-private", nullptr},
        {"spki.pem", "pem-public", nullptr},     {"rsapub.pem", "pem-rsa-public", nullptr},
        {"cert.pem", "certificate", nullptr},    {"own", "keyfile", "own key"},
        {"own.pub", "pub", "own key"},
    };
    std::vector<std::string> args{"-l", "--json"};
    std::string expected_json;
    std::string expected_text;
    for (const FormatCase& c : cases) {
        args.push_back(c.file);
        const bool own = std::string(c.file).rfind("own", 0) == 0;
        const std::string sum = own ? own_sum : openssl_sum;
        const std::string bits = own ? own_bits : "1024";
        expected_json += std::string(c.file) + " 1 " + c.format + " " + bits + " " + sum + " True " +
                         (c.comment != nullptr ? c.comment : "None") + "\n";
        expected_text += bits + " sha256:" + sum + " " + (c.comment != nullptr ? c.comment : c.file) + "\n";
    }
    const RunResult json = run_morvik(user, args);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(parsed_json(json.out), expected_json);

    args.erase(args.begin() + 1);  // the same without --json
    const RunResult text = run_morvik(user, args);
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, expected_text);
}

// Files are given by repeated -f, by operands after -l, or both, and
// options may follow the operands.
TEST_F(ListingFixture, FilesFromOptionsAndOperands)
{
    const std::string line = "1024 sha256:" + openssl_sum + " spki.pem\n";
    const RunResult run = run_morvik(user, {"-l", "-f", "spki.pem", "cert.pem", "--json", "-f", "own"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(parsed_json(run.out), "spki.pem 1 pem-public 1024 " + openssl_sum + " True None\n" +
                                        "cert.pem 1 certificate 1024 " + openssl_sum + " True None\n" +
                                        "own 1 keyfile " + own_bits + " " + own_sum + " True own key\n");
    const RunResult dashes = run_morvik(user, {"-l", "--", "spki.pem", "--json"});
    EXPECT_EQ(dashes.status, 1);
    EXPECT_EQ(dashes.out, line) << "after --, --json is a file name";
    EXPECT_EQ(dashes.err, "--json: No such file or directory\n");
    const RunResult piped = run_morvik(user, {"-l", "-"}, read_file(user.work() + "/spki.pem"));
    EXPECT_EQ(piped.out, "1024 sha256:" + openssl_sum + " -\n");
}

// Whatever cannot be listed is said on standard error after the rest is
// listed, and the status tells.
TEST_F(ListingFixture, UnreadableEntriesAreReportedAfterTheOthers)
{
    const std::string w = shell_quote(user.work());
    ASSERT_EQ(run_peer("cd " + w + " && openssl pkey -in pkcs8.pem -aes256 -passout pass:x -out encrypted.pem && "
                       "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem && "
                       "(cat own.pub; echo 'not a key line'; echo '# a remark'; echo; cat own.pub) > mixed.pub")
                  .status,
              0);
    const RunResult run =
        run_morvik(user, {"-l", "encrypted.pem", "ec.pem", "missing", "mixed.pub", "spki.pem"});
    EXPECT_EQ(run.status, 1);
    const std::string own_line = own_bits + " sha256:" + own_sum + " own key\n";
    EXPECT_EQ(run.out, own_line + own_line + "1024 sha256:" + openssl_sum + " spki.pem\n");
    EXPECT_EQ(run.err, "encrypted.pem:1: encrypted private key\n"
                       "ec.pem:1: not an RSA key\n"
                       "missing: No such file or directory\n"
                       "mixed.pub:2: not a public key line\n");
}

// Names that would act on a terminal, or that are not UTF-8, as file names
// and as a comment.
const std::vector<std::string> HOSTILE_NAMES = {
    "ctl\x01\x1b[31mred",
    "c1\xc2\x85\xc2\x9b" "2J",
    "bidi\xe2\x80\xaetxt.pub",
    "sep\xe2\x80\xa8line",
    "bad\xff\xfe",
    "mixed\xe2\x80\xae\xff",
    "quote\"back\\slash\nnewline\x7f",
    "plain-\xc3\xbc",
};

// The bytes of a JSON text that no display should receive raw: C0 controls,
// C1 controls in UTF-8, the separators and the bidirectional controls.
bool holds_raw_controls(const std::string& text)
{
    const char* const sequences[] = {"\xc2\x80", "\xc2\x85", "\xc2\x9b", "\xe2\x80\xa8", "\xe2\x80\xa9",
                                     "\xe2\x80\xae", "\xd8\x9c", "\xe2\x81\xa6"};
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f)
            return true;
    for (const char* sequence : sequences)
        if (text.find(sequence) != std::string::npos)
            return true;
    return false;
}

std::string hex_of(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// Each hostile name as a key file (the same key under every name, with the
// name as its comment too): -l and -a give them back byte for byte through
// Python's JSON parser, from the readable member or, where that had to
// replace bytes, from the base64 beside it.
TEST_F(ListingFixture, HostileNamesComeBackByteForByte)
{
    std::vector<std::string> args{"--json"};
    std::string expected_files;
    for (const std::string& name : HOSTILE_NAMES) {
        // A comment cannot hold control bytes; one that is not UTF-8 can.
        const bool comment_allowed = name.find_first_of(std::string("\x01\n\x7f", 3)) == std::string::npos;
        const std::string comment = comment_allowed ? name : "plain";
        const RunResult copied = run_morvik(user, {"-c", "-f", "own", "-P", "", "-C", comment});
        ASSERT_EQ(copied.status, 0) << copied.out;
        write_file(user.work() + "/" + name, read_file(user.work() + "/own"), 0600);
        args.push_back(name);
        expected_files += hex_of(name) + " " + hex_of(comment) + "\n";
    }
    const std::string recover =
        "import sys, json, base64\n"
        "def raw(o, key):\n"
        "    return base64.b64decode(o[key + '_bytes']) if key + '_bytes' in o else o[key].encode()\n"
        "for line in sys.stdin.buffer:\n"
        "    o = json.loads(line)\n";

    args.insert(args.begin(), "-l");
    const RunResult listed = run_morvik(user, args);
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_FALSE(holds_raw_controls(listed.out)) << listed.out;
    const PeerResult files = run_python(recover + "    print(raw(o, 'file').hex(), raw(o, 'comment').hex())\n",
                                        "<<'EOF'\n" + listed.out + "EOF");
    EXPECT_EQ(files.out, expected_files);

    // The audit names the key at its first place and lists the others,
    // escaped in text (-w) and byte for byte in JSON.
    args.front() = "-a";
    const RunResult audited = run_morvik(user, args);
    EXPECT_EQ(audited.status, 0) << audited.err;
    EXPECT_FALSE(holds_raw_controls(audited.out)) << audited.out;
    const PeerResult places = run_python(
        recover +
            "    if 'places' in o:\n"
            "        print(raw(o, 'file').hex(), ' '.join(raw(p, 'file').hex() for p in o['places']))\n",
        "<<'EOF'\n" + audited.out + "EOF");
    std::string expected_places = hex_of(HOSTILE_NAMES.front());
    std::vector<std::string> text_args{"-a", "-w"};
    for (const std::string& name : HOSTILE_NAMES) {
        expected_places += " " + hex_of(name);
        text_args.push_back(name);
    }
    EXPECT_EQ(places.out, expected_places + "\n");
    const RunResult text = run_morvik(user, text_args);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(": duplicate warning: also in 7 other places ("), std::string::npos) << text.out;
    EXPECT_FALSE(holds_raw_controls(text.out)) << text.out;
}

// A directory given to -l is walked as -a walks it: every key in its files,
// files that hold none left alone.
TEST(Listing, ADirectoryIsWalked)
{
    FakeUser user;
    ASSERT_EQ(run_peer("mkdir -p " + shell_quote(user.work() + "/keys/sub")).status, 0);
    write_file(user.work() + "/keys/sub/id.pub", known_public_line("in sub"));
    write_file(user.work() + "/keys/README", "not a key\n");
    const RunResult run = run_morvik(user, {"-l", "keys"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_NE(run.out.find(" in sub\n"), std::string::npos) << run.out;
}

}  // namespace
