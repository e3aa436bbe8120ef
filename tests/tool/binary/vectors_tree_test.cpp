// -a over a real tree of test keys that nobody wrote for it (Debian's
// python3-cryptography-vectors): the counts of each kind are what the tree
// holds, and every key called vulnerable is one that Python's cryptography
// and plain arithmetic confirm weak.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/peer_tools.h"
#include "tool/harness.h"

namespace {

constexpr char VECTORS[] = "/usr/lib/python3/dist-packages/cryptography_vectors";

std::string confirm_script()
{
    return std::string(MORVIK_TEST_DATA_DIR) + "/../tool/binary/confirm_weak.py";
}

// The checker's verdict on JSON lines, run in dir (where the files they
// name are found).
std::string confirmed(const std::string& dir, const std::string& json)
{
    write_file(dir + "/report.json", json);
    const PeerResult result = run_peer("cd " + shell_quote(dir) + " && /usr/bin/python3 " +
                                       shell_quote(confirm_script()) + " < report.json");
    EXPECT_EQ(result.status, 0) << result.out;
    return result.out;
}

}  // namespace

TEST(VectorsTree, CountsAndEveryVulnerableKeyConfirmed)
{
    struct stat info;
    if (::stat(VECTORS, &info) != 0)
        GTEST_SKIP() << VECTORS << " is not installed (scripts/setup.sh installs it)";
    FakeUser user;
    const RunResult run = run_morvik(user, {"-a", "--json", "--show-factors", VECTORS});
    // Vulnerable keys (one weak by its numbers, six whose private halves
    // are in public repositories), and damaged certificates (and a PKCS#12 bundle
    // under the empty passphrase sealed by 40-bit RC2, which libcrypto no
    // longer opens). The 422 bundles under a passphrase (PKITS's 405 among
    // them) are encrypted keys not checked; those without give their keys
    // (RSA keys read elsewhere in the tree too, and 14 EC keys).
    EXPECT_EQ(run.status, 6) << run.err;
    const size_t at = run.out.rfind("{\"summary\":");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(run.out.substr(at), "{\"summary\":{\"keys\":464,\"vulnerable\":7,\"warnings_hidden\":0,"
                                  "\"other_algorithms\":93,\"encrypted_unchecked\":451,\"not_keys\":0,"
                                  "\"read_already\":0,\"unreadable\":4}}\n");
    EXPECT_EQ(confirmed(user.work(), run.out), "confirmed 7\n");
}

// The checker itself: a sound key said to be vulnerable is not confirmed.
TEST(VectorsTree, CheckerRefusesASoundKey)
{
    FakeUser user;
    ASSERT_EQ(run_peer("cd " + shell_quote(user.work()) + " && openssl genrsa -out sound.pem 2048 2>/dev/null").status,
              0);
    const RunResult run = run_morvik(user, {"-a", "--json", "--all", "sound.pem"});
    // A made-up weakness, and a made-up listing in a collection that is
    // shipped (the key's digest is not in it).
    for (const char* claim : {"invalid/made-up", "blocklist/rfc-examples"}) {
        const std::string check(claim, std::strchr(claim, '/')), subtest(std::strchr(claim, '/') + 1);
        std::string json = run.out;
        const std::string clean = "\"findings\":[]";
        const size_t at = json.find(clean);
        ASSERT_NE(at, std::string::npos) << json;
        json.replace(at, clean.size(),
                     "\"findings\":[{\"check\":\"" + check + "\",\"subtest\":\"" + subtest +
                         "\",\"severity\":\"vulnerable\",\"detail\":\"\",\"others\":[],\"others_total\":0}]");
        EXPECT_EQ(confirmed(user.work(), json), "unconfirmed sound.pem:1 " + std::string(claim) + "\n");
    }
}
