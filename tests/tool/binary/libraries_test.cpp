// libcrypto and libpwquality are opened only by the runs that use them: a
// run loads exactly the libraries its command needs, a command that needs a
// missing libcrypto stops at once with one line and status 1 and makes
// nothing, and a missing libpwquality costs only the strength warning. The
// runs preload a watcher (tests/common/library_watch.cpp) that records the
// objects mapped at exit and can make dlopen of a library fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tool/harness.h"
#include "tool/keys.h"

namespace {

constexpr const char* LIBCRYPTO = "libcrypto.so.3";
constexpr const char* PWQUALITY = "libpwquality.so.1";
const std::string STRONG = "seven orange kites drift over the quiet harbour";
const std::string WEAK = "abc";

// A user whose runs are watched, with the known key (no passphrase) at
// "key" and the same key as PKCS#8 PEM at "key.pem".
class Libraries : public testing::Test {
protected:
    void SetUp() override
    {
        give_seed_file(user);
        install_known_key(user, known_key_files()[0], "key");
        ASSERT_EQ(run_morvik(user, {"-e", "pkcs8", "-f", "key", "-N", "", "-o", "key.pem"}).status, 0);
        user.add_preload(MORVIK_LIBRARY_WATCH);
        user.set_variable("LIBRARY_WATCH_LOG", log_path());
    }

    std::string log_path() const { return user.path("mapped.log"); }

    // Runs args with the libraries in refuse made to look missing; also
    // reports which of the two libraries were mapped at its exit.
    RunResult run(const std::vector<std::string>& args, const std::string& refuse, bool* libcrypto,
                  bool* pwquality)
    {
        std::remove(log_path().c_str());
        user.set_variable("LIBRARY_WATCH_REFUSE", refuse);
        const RunResult result = run_morvik(user, args);
        const std::string mapped = read_file(log_path());
        EXPECT_NE(mapped.find("libnss_wrapper"), std::string::npos) << "the watcher logged nothing";
        *libcrypto = mapped.find(std::string("/") + LIBCRYPTO) != std::string::npos;
        *pwquality = mapped.find(std::string("/") + PWQUALITY) != std::string::npos;
        return result;
    }

    FakeUser user;
};

struct LoadCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool libcrypto;
    bool pwquality;
};

TEST_F(Libraries, EachRunLoadsWhatItsCommandUses)
{
    const LoadCase cases[] = {
        {"usage", {"-x"}, 1, false, false},
        {"version", {"--version"}, 0, false, false},
        // The rows change the one key file in turn: sealing and opening a
        // sealed file use libcrypto, the classic format and no passphrase do not.
        {"-p, new passphrase rated, sealed", {"-p", "-f", "key", "-P", "", "-N", STRONG}, 0, true, true},
        {"-c, sealed file", {"-c", "-f", "key", "-P", STRONG, "-C", "renamed"}, 0, true, false},
        {"-p, empty new passphrase", {"-p", "-f", "key", "-P", STRONG, "-N", ""}, 0, true, false},
        {"-c", {"-c", "-f", "key", "-P", "", "-C", "renamed"}, 0, false, false},
        {"-p, classic format", {"-p", "--classic-format", "-f", "key", "-P", "", "-N", STRONG}, 0, false, true},
        {"-c, classic file kept so", {"-c", "--classic-format", "-f", "key", "-P", STRONG, "-C", "renamed"}, 0, false,
         false},
        {"-p, back to no passphrase", {"-p", "-f", "key", "-P", STRONG, "-N", ""}, 0, false, false},
        {"-e pub", {"-e", "pub", "-f", "key"}, 0, false, false},
        {"-e pem", {"-e", "pem", "-f", "key"}, 0, true, false},
        {"-l", {"-l", "-f", "key"}, 0, true, false},
        {"new key, empty passphrase", {"-b", "512", "-f", "new", "-P", "", "-C", "c"}, 0, true, false},
        {"new key, passphrase rated", {"-b", "512", "-f", "new2", "-P", STRONG, "-C", "c"}, 0, true, true},
        {"-i", {"-i", "key.pem", "-f", "imported", "-N", STRONG, "-C", "c"}, 0, true, true},
    };
    for (const LoadCase& c : cases) {
        bool libcrypto = false, pwquality = false;
        const RunResult result = run(c.args, "", &libcrypto, &pwquality);
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
        EXPECT_EQ(libcrypto, c.libcrypto) << c.name;
        EXPECT_EQ(pwquality, c.pwquality) << c.name;
    }
}

struct MissingCase {
    const char* name;
    std::vector<std::string> args;
    const char* made;  // a file the command makes when it runs, or null
};

TEST_F(Libraries, WithoutLibcryptoItsCommandsStopBeforeDoingAnything)
{
    const std::string seed = read_file(user.home() + "/zef/random.bin");
    const MissingCase cases[] = {
        {"new key", {"-b", "512", "-f", "new", "-P", "", "-C", "c"}, "new"},
        {"-l", {"-l", "-f", "key"}, nullptr},
        {"-e pem", {"-e", "pem", "-f", "key", "-o", "out.pem"}, "out.pem"},
        {"-e pkcs8", {"-e", "pkcs8", "-f", "key", "-N", STRONG, "-o", "out.p8"}, "out.p8"},
        {"-i", {"-i", "key.pem", "-f", "imported", "-N", STRONG, "-C", "c"}, "imported"},
    };
    const std::string expected = "This command needs libcrypto, which could not be loaded: ";
    for (const MissingCase& c : cases) {
        bool libcrypto = false, pwquality = false;
        const RunResult result = run(c.args, LIBCRYPTO, &libcrypto, &pwquality);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(result.err.rfind(expected, 0), 0u) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find("libcrypto.so.3: cannot open shared object file"), std::string::npos) << c.name;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.name << ": " << result.err;
        EXPECT_EQ(result.warnings, "") << c.name;
        EXPECT_FALSE(libcrypto || pwquality) << c.name;
        if (c.made != nullptr) {
            EXPECT_FALSE(file_exists(user.work() + "/" + c.made)) << c.name;
        }
    }
    EXPECT_EQ(read_file(user.home() + "/zef/random.bin"), seed) << "a refused new key renewed the seed";
}

TEST_F(Libraries, CommandsThatDoNotUseLibcryptoRunWithoutIt)
{
    const MissingCase cases[] = {
        {"-p, classic format", {"-p", "--classic-format", "-f", "key", "-P", "", "-N", STRONG}, nullptr},
        {"-c, classic file kept so", {"-c", "--classic-format", "-f", "key", "-P", STRONG, "-C", "renamed"}, nullptr},
        {"-e pub", {"-e", "pub", "-f", "key", "-o", "out.pub"}, "out.pub"},
    };
    for (const MissingCase& c : cases) {
        bool libcrypto = false, pwquality = false;
        const RunResult result = run(c.args, LIBCRYPTO, &libcrypto, &pwquality);
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
        EXPECT_EQ(result.err.find("libcrypto"), std::string::npos) << c.name << ": " << result.err;
        if (c.made != nullptr) {
            EXPECT_TRUE(file_exists(user.work() + "/" + c.made)) << c.name;
        }
    }
    EXPECT_EQ(load_key(user.work() + "/key", STRONG).comment, "renamed");
}

// Sealing or opening a sealed file without libcrypto: one line saying why,
// status 1, and the key file left as it was.
TEST_F(Libraries, WithoutLibcryptoSealedFilesAreNeitherWrittenNorOpened)
{
    const std::string sealed_key = user.work() + "/sealed";
    save_known_key(sealed_key, STRONG);
    ASSERT_EQ(run_morvik(user, {"-p", "-f", "sealed", "-P", STRONG, "-N", STRONG}).status, 0);
    ASSERT_EQ(read_file(sealed_key)[33], '\x06');
    // Here "made" names the key file that must stay as it was.
    const MissingCase cases[] = {
        {"-p, sealing", {"-p", "-f", "key", "-P", "", "-N", STRONG}, "key"},
        {"-c, opening", {"-c", "-f", "sealed", "-P", STRONG, "-C", "renamed"}, "sealed"},
        {"-e pub of a sealed file", {"-e", "pub", "-f", "sealed", "-o", "sealed.pub"}, nullptr},
    };
    const std::string expected = "This command needs libcrypto, which could not be loaded: ";
    for (const MissingCase& c : cases) {
        const std::string before = c.made != nullptr ? read_file(user.work() + "/" + c.made) : "";
        bool libcrypto = false, pwquality = false;
        const RunResult result = run(c.args, LIBCRYPTO, &libcrypto, &pwquality);
        EXPECT_FALSE(libcrypto) << c.name;
        if (c.made == nullptr) {
            // The clear part is read without libcrypto.
            EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
            continue;
        }
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.err.rfind(expected, 0), 0u) << c.name << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.name << ": " << result.err;
        EXPECT_EQ(read_file(user.work() + "/" + c.made), before) << c.name;
    }
}

struct RatingCase {
    const char* name;
    std::vector<std::string> args;
};

// A weak passphrase draws the warning when libpwquality is there, and
// nothing else changes when it is not.
TEST_F(Libraries, WithoutLibpwqualityNewPassphrasesAreNotRated)
{
    const RatingCase cases[] = {
        {"new key", {"-b", "512", "-f", "new", "-P", WEAK, "-C", "c"}},
        {"-p", {"-p", "-f", "key", "-P", "", "-N", WEAK}},
    };
    for (const RatingCase& c : cases) {
        for (const bool missing : {false, true}) {
            // Each run starts from the same files.
            install_known_key(user, known_key_files()[0], "key");
            std::remove((user.work() + "/new").c_str());
            std::remove((user.work() + "/new.pub").c_str());
            bool libcrypto = false, pwquality = false;
            const RunResult result = run(c.args, missing ? PWQUALITY : "", &libcrypto, &pwquality);
            EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
            EXPECT_EQ(result.err, "") << c.name;
            EXPECT_EQ(result.warnings.find("warning: weak passphrase") == 0, !missing)
                << c.name << (missing ? " without" : " with") << " libpwquality: " << result.warnings;
            EXPECT_EQ(pwquality, !missing) << c.name;
        }
    }
    EXPECT_TRUE(load_key(user.work() + "/key", WEAK).ok);
}

}  // namespace
