// A wrong passphrase is never taken for the right one: the check bytes let
// one wrong passphrase in 65536 through, so real collisions are searched for
// here (each search takes tens of thousands of tries) and shown to write
// nothing, and only a file stored without a cipher is opened without asking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/harness.h"
#include "tool/keys.h"

namespace {

const std::string OVER_READ = "buffer_get trying to get more bytes than in buffer\n";

std::vector<std::string> with_key(std::vector<std::string> args, const std::string& key)
{
    for (auto& a : args)
        if (a == "KEY")
            a = key;
    return args;
}

// A passphrase that passes the check bytes of cipher1-idea.key without being
// its passphrase. Decrypting with it runs the field lengths past the data,
// which a damaged file does too: the loader's over-read message and status
// 255, and nothing written. Afterwards the right passphrase still opens it.
TEST(WrongPassphrase, ThatPassesTheCheckBytesWritesNothing)
{
    const std::string wrong = check_byte_collision(KNOWN_PASSPHRASE, "wrong ");
    struct Attempt {
        std::vector<std::string> args;
        std::string input;
    };
    const Attempt attempts[] = {
        {{"-p", "-f", "KEY", "-P", wrong, "-N", "new"}, ""},
        {{"-p", "-f", "KEY"}, wrong + "\nnew\nnew\n"},
        {{"-c", "-f", "KEY", "-P", wrong, "-C", "new"}, ""},
        {{"-c", "-f", "KEY", "-N", wrong}, "new\n"},
    };
    FakeUser user;
    const std::string key = install_known_key(user, "cipher1-idea.key");
    const std::string before = read_file(key);
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.args[0] + " " + attempt.args.back());
        const RunResult run = run_morvik(user, with_key(attempt.args, key), attempt.input);
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), OVER_READ.size())), OVER_READ);
        EXPECT_EQ(read_file(key), before);
        EXPECT_FALSE(file_exists(key + ".pub"));
    }
    const RunResult run = run_morvik(user, {"-p", "-f", key, "-P", KNOWN_PASSPHRASE, "-N", "new"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(load_key(key, "new").ok);
}

// A key protected by a passphrase under which the empty passphrase happens to
// pass the check bytes: it used to be taken for unprotected (or to end in
// the over-read message before the passphrase was asked). An encrypted file
// is now always asked for its passphrase.
TEST(EmptyPassphraseTry, OnlyForFilesWithoutACipher)
{
    const std::string protecting = check_byte_collision("", "protecting ");
    FakeUser user;
    const std::string key = user.work() + "/key";
    struct Run {
        std::vector<std::string> args;
        std::string input;
        std::string prompt;  // standard error
        std::string opens_with;
        std::string comment;
    };
    const Run runs[] = {
        {{"-p", "-f", "KEY", "-P", protecting, "-N", "new"}, "", "", "new", KNOWN_COMMENT},
        {{"-p", "-f", "KEY"}, protecting + "\nnew\nnew\n",
         "Enter old passphrase: \r\nEnter new passphrase (empty for no passphrase): \r\n"
         "Enter same passphrase again: \r\n",
         "new", KNOWN_COMMENT},
        {{"-c", "-f", "KEY", "-C", "changed"}, protecting + "\n", "Enter passphrase: \r\n", protecting,
         "changed"},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.args[0] + " " + r.args.back());
        save_known_key(key, protecting);
        const RunResult run = run_morvik(user, with_key(r.args, key), r.input);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.err, r.prompt);
        const LoadedKey loaded = load_key(key, r.opens_with);
        ASSERT_TRUE(loaded.ok);
        EXPECT_EQ(loaded.comment, r.comment);
        EXPECT_EQ(loaded.n, KNOWN_N);
    }
}

// A file encrypted with a cipher under the empty passphrase opens by
// pressing Enter at the prompt.
TEST(EmptyPassphraseTry, EncryptedUnderTheEmptyPassphraseOpensWithEnter)
{
    FakeUser user;
    const std::string key = user.work() + "/key";
    write_file(key, known_key_idea_under_empty_passphrase(), 0600);
    ASSERT_TRUE(load_key(key, "").ok);
    const RunResult run = run_morvik(user, {"-p", "-f", key}, "\nnew\nnew\n");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err.rfind("Enter old passphrase: \r\n", 0), 0u) << run.err;
    EXPECT_TRUE(load_key(key, "new").ok);
}

// What a lucky wrong passphrase would yield: private values that parse but
// do not form the file's key. Refused as a wrong passphrase, nothing written.
TEST(ValuesNotTheKey, RefusedByChangePassphraseAndChangeComment)
{
    struct Case {
        std::string passphrase;  // "" saves without a cipher
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"", {"-p", "-f", "KEY", "-P", "anything", "-N", "new"}},
        {"", {"-c", "-f", "KEY", "-P", "anything", "-C", "new"}},
        {KNOWN_PASSPHRASE, {"-p", "-f", "KEY", "-P", KNOWN_PASSPHRASE, "-N", "new"}},
        {KNOWN_PASSPHRASE, {"-c", "-f", "KEY", "-P", KNOWN_PASSPHRASE, "-C", "new"}},
    };
    FakeUser user;
    const std::string key = user.work() + "/key";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " cipher " + (c.passphrase.empty() ? "none" : "idea"));
        save_known_key(key, c.passphrase, [](RSAPrivateKey* k) { mpz_add_ui(k->d, k->d, 2); });
        const std::string before = read_file(key);
        const RunResult run = run_morvik(user, with_key(c.args, key));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "Bad passphrase.\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(key), before);
        EXPECT_FALSE(file_exists(key + ".pub"));
    }
}

}  // namespace
