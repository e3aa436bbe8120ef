// The lists of known-compromised keys as a user meets them: the shipped
// lists name every RFC example key in every mode and output, for key files
// and lines of moduli alike; a list given with --blocklist, in each of its
// three forms, catches its keys and no others; a list that cannot be read
// ends the run before any key is checked; and a key from the lists is
// refused by -i.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "tool/harness.h"

namespace {

const std::string EXAMPLES = MORVIK_TEST_DATA_DIR "/rfc-example-keys";
constexpr char FINDING[] = "blocklist/rfc-examples vulnerable: ";

std::vector<std::string> example_names()
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(EXAMPLES.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pem") == 0)
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Python over the files of dir: makes fresh keys and the lists of them, each
// list in its form, and a key in none.
//   records/blocklist.dat   the record of r.pem's modulus (id 7) among
//                           others, sorted, with badkeysdata.json naming
//                           id 7 "leaked-here"
//   bare/blocklist.dat      the same records without the names
//   mine.txt                a comment, an empty line, t.pem's digest with
//                           text after it
//   stolen/                 s.pem (the directory is the list)
//   clean.pem               in no list
constexpr char MAKE_LISTS[] = R"(
import hashlib, json, os
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives import serialization as s
def key(path):
    k = rsa.generate_private_key(65537, 1024)
    open(path, "wb").write(k.private_bytes(s.Encoding.PEM, s.PrivateFormat.PKCS8, s.NoEncryption()))
    n = k.public_key().public_numbers().n
    return hashlib.sha256(n.to_bytes((n.bit_length() + 7) // 8, "big")).digest()
os.makedirs("records"); os.makedirs("bare"); os.makedirs("stolen")
r, t = key("r.pem"), key("t.pem")
key("stolen/s.pem"); key("clean.pem")
records = sorted([r[:15] + bytes([7])] + [os.urandom(15) + bytes([1]) for _ in range(300)])
for d in ("records", "bare"):
    open(d + "/blocklist.dat", "wb").write(b"".join(records))
json.dump({"blocklists": {"7": {"name": "leaked-here"}, "1": {"name": "other"}}},
          open("records/badkeysdata.json", "w"))
open("mine.txt", "w").write("# keys we lost\n\n" + t.hex() + " 1024 laptop of 2019\n")
)";

}  // namespace

// Every RFC example key is in the shipped lists, reported first, in every
// mode and in JSON, and so is its modulus given on a line of moduli.
TEST(AuditBlocklist, EveryRfcExampleKeyIsReportedInEveryMode)
{
    FakeUser user;
    const std::vector<std::string> names = example_names();
    ASSERT_EQ(names.size(), 13u);
    shell_in(user.work(), "for k in " + shell_quote(EXAMPLES) +
                              "/*.pem; do openssl rsa -in \"$k\" -noout -modulus | cut -d= -f2; done > moduli.txt");
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{}, {"-w"}, {"--deep"}, {"-w", "--deep", "--all"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> args = {"-a"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {EXAMPLES, "--moduli", "moduli.txt"});
        const RunResult run = run_morvik(user, args);
        EXPECT_EQ(run.status, 4) << run.err;
        for (const std::string& name : names)
            EXPECT_NE(run.out.find(EXAMPLES + "/" + name + ":1: " + FINDING), std::string::npos) << name;
        for (int line = 1; line <= 13; ++line)
            EXPECT_NE(run.out.find("moduli.txt:" + std::to_string(line) + ": " + FINDING), std::string::npos)
                << line;
    }
    const RunResult json = run_morvik(user, {"-a", "--json", EXAMPLES});
    EXPECT_EQ(json.status, 4);
    const PeerResult parsed = run_python(
        "import sys, json\n"
        "for line in sys.stdin:\n"
        "    o = json.loads(line)\n"
        "    if 'findings' in o:\n"
        "        f = o['findings'][0]\n"
        "        print(f['check'], f['subtest'], f['severity'], f['list'].endswith('/compromised.dat'))\n",
        "<<'EOF'\n" + json.out + "EOF");
    std::string expected;
    for (size_t i = 0; i < names.size(); ++i)
        expected += "blocklist rfc-examples vulnerable True\n";
    EXPECT_EQ(parsed.out, expected);
}

// Each form of a user's list catches its own key under its collection's
// name, and only that key; the shipped lists stay in use beside them.
TEST(AuditBlocklist, EachFormOfAUsersListCatchesItsKeys)
{
    FakeUser user;
    shell_in(user.work(), "/usr/bin/python3 -c " + shell_quote(MAKE_LISTS));
    const std::string rfc = EXAMPLES + "/rsa2048-rfc9500.pem";
    struct Case {
        const char* list;
        const char* caught;  // the key the list holds
        const char* name;    // its collection
    };
    const Case cases[] = {
        {"records/blocklist.dat", "r.pem", "leaked-here"},
        {"bare/blocklist.dat", "r.pem", "7"},
        {"mine.txt", "t.pem", "mine"},
        {"stolen", "stolen/s.pem", "stolen"},
        {"stolen/", "stolen/s.pem", "stolen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        const RunResult run =
            run_morvik(user, {"-a", "--blocklist", c.list, "r.pem", "t.pem", "stolen/s.pem", "clean.pem", rfc});
        EXPECT_EQ(run.status, 4) << run.err;
        EXPECT_EQ(run.out, std::string(c.caught) + ":1: blocklist/" + c.name +
                               " vulnerable: the modulus is in the list of known-compromised keys " + c.name +
                               ": its private key is public\n" + rfc + ":1: " + FINDING +
                               "the modulus is in the list of known-compromised keys rfc-examples: its private key "
                               "is public\n");
        const RunResult json = run_morvik(user, {"-a", "--json", "--blocklist", c.list, c.caught});
        EXPECT_NE(json.out.find("\"check\":\"blocklist\",\"subtest\":\"" + std::string(c.name) + "\""),
                  std::string::npos) << json.out;
        EXPECT_NE(json.out.find("\"list\":\"" + std::string(c.list) + "\""), std::string::npos) << json.out;
    }
    // Lists add up; a key in none draws nothing.
    const RunResult all = run_morvik(user, {"-a", "--quiet", "--blocklist", "records/blocklist.dat", "--blocklist",
                                            "mine.txt", "--blocklist", "stolen", "r.pem", "t.pem", "stolen/s.pem"});
    EXPECT_EQ(all.status, 4);
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 3) << all.out;
    const RunResult clean = run_morvik(user, {"-a", "--blocklist", "records/blocklist.dat", "--blocklist",
                                              "mine.txt", "--blocklist", "stolen", "clean.pem"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.out, "");
}

// A list that cannot be read, whatever its form, is an error that names it
// before any key is checked: status 1 and nothing on standard output, not
// even the finding of a key every list holds.
TEST(AuditBlocklist, AListThatCannotBeReadEndsTheRunBeforeAnyKey)
{
    FakeUser user;
    shell_in(user.work(),
             "mkdir empty keys && cp " + shell_quote(EXAMPLES) + "/rsa1024-rfc9500.pem keys/ && "
             "echo 'not a key' > keys/notes.txt && echo '-----BEGIN PUBLIC KEY-----' > keys/broken.pem && "
             "printf 'ffffffffffffffffffffffffffffffff00000000000000000000000000000000' | xxd -r -p > unsorted.dat && "
             "printf '%064d\\nnot a digest\\n' 0 > bad.txt && echo 'hello' > hello.txt");
    struct Case {
        const char* list;
        const char* reason;  // what standard error ends with
    };
    const Case cases[] = {
        {"missing.dat", "missing.dat: No such file or directory\n"},
        {"unsorted.dat", "unsorted.dat: "},
        {"bad.txt", "bad.txt: line 2 is not a hexadecimal SHA-256\n"},
        {"empty", "empty: it holds no RSA key\n"},
        {"hello.txt", "hello.txt: it holds no RSA key\n"},
        {"keys", "keys: some of its keys could not be read\n"},
    };
    for (const Case& c : cases) {
        for (const char* json : {"--all", "--json"}) {
            SCOPED_TRACE(std::string(c.list) + " " + json);
            const RunResult run =
                run_morvik(user, {"-a", json, "--blocklist", c.list, EXAMPLES + "/rsa2048-rfc9500.pem"});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("checked"), std::string::npos) << run.err;
        }
    }
}

// A key from the lists is refused by -i as any vulnerable key is, the
// finding named, and nothing is written.
TEST(AuditBlocklist, ImportRefusesAKeyFromTheLists)
{
    FakeUser user;
    const RunResult run = run_morvik(
        user, {"-i", EXAMPLES + "/rsa2048-rfc9500.pem", "-f", "new", "-N", "a new passphrase", "-C", "c"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(FINDING), std::string::npos) << run.err;
    EXPECT_FALSE(file_exists(user.work() + "/new"));
    EXPECT_FALSE(file_exists(user.work() + "/new.pub"));
}
