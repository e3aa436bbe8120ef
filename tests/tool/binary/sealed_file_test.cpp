// The sealed key file through the real binary: what each command writes,
// what the cost option takes, that the readers of the clear part see a
// sealed file as they see a classic one, and that a sealed file whose clear
// part was changed is refused, never opened as another key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/harness.h"
#include "tool/keys.h"

namespace {

const std::string STRONG = "seven orange kites drift over the quiet harbour";

constexpr size_t CIPHER_AT = 33;  // offset of the cipher number

// Offset of the sealed part's log2 N in a file whose comment is comment:
// the sealed part follows the comment, its KDF identifier first.
size_t cost_at(const std::string& file, const std::string& comment)
{
    const size_t at = file.rfind(comment);
    return at == std::string::npos ? 0 : at + comment.size() + 1;
}

// The known key converted by -p to a sealed file under KNOWN_PASSPHRASE, at
// the harness's cost.
std::string install_sealed_key(const FakeUser& user, const std::string& name = "key")
{
    const std::string key = install_known_key(user, "cipher1-idea.key", name);
    const RunResult run = run_morvik(user, {"-p", "-f", key, "-P", KNOWN_PASSPHRASE, "-N", KNOWN_PASSPHRASE});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(read_file(key)[CIPHER_AT], '\x06');
    return key;
}

TEST(SealedFile, CommandsWriteTheFormatAndCostAsked)
{
    const std::string COMMENT = "a comment to find";
    FakeUser user;
    give_seed_file(user);
    install_known_key(user, "cipher0-none.key", "plain");
    ASSERT_EQ(run_morvik(user, {"-e", "pkcs8", "-f", "plain", "-N", "", "-o", "key.pem"}).status, 0);
    const struct {
        const char* file;
        std::vector<std::string> args;
        char cipher;
        int cost;             // log2 N written, for a sealed file
        const char* warning;  // what the format's warning says, or null for none
    } cases[] = {
        {"a", {"-b", "2048", "-f", "a", "-P", STRONG, "-C", COMMENT}, 6, TEST_KDF_COST, nullptr},
        {"b", {"--kdf-cost", "15", "-b", "2048", "-f", "b", "-P", STRONG, "-C", COMMENT}, 6, 15, nullptr},
        {"c", {"--kdf-cost", "9", "-b", "2048", "-f", "c", "-P", STRONG, "-C", COMMENT}, 6, 9,
         "warning: a key derivation cost of 9 (below 14) makes the key file easy to guess at offline\n"},
        {"d", {"--classic-format", "-b", "2048", "-f", "d", "-P", STRONG, "-C", COMMENT}, 1, 0,
         "warning: the classic key file format is weak against offline guessing"},
        {"e", {"-b", "2048", "-f", "e", "-P", "", "-C", COMMENT}, 0, 0, nullptr},
        {"f", {"-i", "key.pem", "-f", "f", "-N", STRONG, "-C", COMMENT}, 6, TEST_KDF_COST, nullptr},
        {"g", {"-i", "key.pem", "--classic-format", "-f", "g", "-N", STRONG, "-C", COMMENT}, 1, 0,
         "warning: the classic key file format is weak against offline guessing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult run = run_morvik(user, c.args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::string written = read_file(user.work() + "/" + c.file);
        ASSERT_GT(written.size(), CIPHER_AT);
        EXPECT_EQ(written[CIPHER_AT], c.cipher);
        if (c.cipher == 6) {
            EXPECT_EQ(written[cost_at(written, COMMENT) - 1], '\x01');  // scrypt
            EXPECT_EQ(written[cost_at(written, COMMENT)], static_cast<char>(c.cost));
        }
        if (c.warning != nullptr)
            EXPECT_NE(run.warnings.find(c.warning), std::string::npos) << run.warnings;
        else
            EXPECT_EQ(run.warnings.find("offline"), std::string::npos) << run.warnings;
        const std::string passphrase = c.cipher == 0 ? "" : STRONG;
        EXPECT_TRUE(load_key(user.work() + "/" + c.file, passphrase).ok);
    }
}

TEST(SealedFile, CostOptionIsCheckedAtOnceAndAppliesToTheWritersOnly)
{
    FakeUser user;
    for (const std::string value : {"0", "21", "255", "256", "-1", "", "14x", "x", " 14"}) {
        SCOPED_TRACE(value);
        const RunResult run = run_morvik(user, {"--kdf-cost", value, "-b", "2048", "-f", "k", "-P", ""});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "--kdf-cost takes a whole number from 1 to 20.\n");
        EXPECT_FALSE(file_exists(user.work() + "/k"));
    }
    const struct {
        std::vector<std::string> args;
        const char* said;
    } refused[] = {
        {{"-l", "--kdf-cost", "14", "-f", "k"}, "--kdf-cost does not apply to -l.\n"},
        {{"-e", "pub", "--kdf-cost", "14", "-f", "k"}, "--kdf-cost does not apply to -e.\n"},
        {{"-e", "pem", "--classic-format", "-f", "k"}, "--classic-format does not apply to -e.\n"},
        {{"-a", "--classic-format", "k"}, "--classic-format does not apply to -a.\n"},
    };
    for (const auto& r : refused) {
        const RunResult run = run_morvik(user, r.args);
        EXPECT_EQ(run.status, 1) << r.said;
        EXPECT_EQ(run.err, r.said);
    }
}

// -c keeps the format of the file it changes: a sealed file is resealed at
// its own cost, or at the cost asked; a classic one stays classic (its
// bytes are checked against golden files with the other -c tests).
TEST(SealedFile, ChangeCommentKeepsTheFormat)
{
    FakeUser user;
    const std::string key = install_sealed_key(user);
    RunResult run = run_morvik(user, {"-c", "-f", key, "-P", KNOWN_PASSPHRASE, "-C", "renamed"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string written = read_file(key);
    EXPECT_EQ(written[CIPHER_AT], '\x06');
    EXPECT_EQ(written[cost_at(written, "renamed")], static_cast<char>(TEST_KDF_COST));
    run = run_morvik(user, {"-c", "--kdf-cost", "15", "-f", key, "-P", KNOWN_PASSPHRASE, "-C", "again"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    written = read_file(key);
    EXPECT_EQ(written[cost_at(written, "again")], '\x0f');
    const LoadedKey loaded = load_key(key, KNOWN_PASSPHRASE);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.comment, "again");
    EXPECT_EQ(loaded.n, KNOWN_N);
}

// -p and -c read no seed file, but a sealed file's salt and nonce must
// still be new each time: the same key under the same passphrase twice
// gives two different files (one salt for all would let one table of
// guesses serve every file, and one nonce under one key breaks GCM).
TEST(SealedFile, EachSealingDrawsItsOwnSaltAndNonce)
{
    FakeUser user;
    const std::string first = read_file(install_sealed_key(user, "one"));
    const std::string second = read_file(install_sealed_key(user, "two"));
    ASSERT_EQ(first.size(), second.size());
    const size_t salt_at = cost_at(first, KNOWN_COMMENT) + 10;
    EXPECT_EQ(first.substr(0, salt_at), second.substr(0, salt_at));  // clear part and scrypt header alike
    EXPECT_NE(first.substr(salt_at, 16), second.substr(salt_at, 16));
    EXPECT_NE(first.substr(salt_at + 16, 12), second.substr(salt_at + 16, 12));
    ASSERT_EQ(run_morvik(user, {"-c", "-f", "one", "-P", KNOWN_PASSPHRASE, "-C", KNOWN_COMMENT}).status, 0);
    EXPECT_NE(read_file(user.work() + "/one").substr(salt_at + 16, 12), first.substr(salt_at + 16, 12));
}

// A wrong passphrase on a sealed file says and does what it does on a
// classic one, for each command that opens a private part.
TEST(SealedFile, AWrongPassphraseGoesTheWayItAlwaysWent)
{
    FakeUser user;
    const std::vector<std::vector<std::string>> commands = {
        {"-p", "-f", "key", "-P", "wrong", "-N", STRONG},
        {"-c", "-f", "key", "-P", "wrong", "-C", "renamed"},
        {"-e", "pkcs8", "-f", "key", "-P", "wrong", "-N", STRONG, "-o", "out.p8"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        const std::string key = install_known_key(user, "cipher1-idea.key");
        const RunResult classic = run_morvik(user, args);
        install_sealed_key(user);
        const std::string before = read_file(key);
        const RunResult sealed = run_morvik(user, args);
        EXPECT_EQ(sealed.status, 1);
        EXPECT_EQ(sealed.status, classic.status);
        EXPECT_EQ(sealed.out, classic.out);
        EXPECT_EQ(sealed.err, classic.err);
        EXPECT_NE((sealed.out + sealed.err).find("Bad passphrase.\n"), std::string::npos);
        EXPECT_EQ(read_file(key), before);
    }
}

// -l, -e pub and -a read only the clear part, and -e pem the whole key: a
// sealed file gives them what its classic original gave.
TEST(SealedFile, ReadersSeeTheSameKeyAsInTheClassicFile)
{
    FakeUser user;
    const std::string key = install_known_key(user, "cipher1-idea.key");
    const std::vector<std::vector<std::string>> readers = {
        {"-l", "-f", "key"},
        {"-l", "--json", "key"},
        {"-e", "pub", "-f", "key"},
        {"-e", "pem", "-f", "key", "-P", KNOWN_PASSPHRASE},
        {"-a", "--all", "-w", "key"},
    };
    std::vector<RunResult> classic;
    for (const auto& args : readers)
        classic.push_back(run_morvik(user, args));
    install_sealed_key(user);
    for (size_t i = 0; i < readers.size(); ++i) {
        SCOPED_TRACE(readers[i][0] + " " + readers[i][1]);
        const RunResult sealed = run_morvik(user, readers[i]);
        EXPECT_EQ(sealed.status, classic[i].status);
        EXPECT_EQ(sealed.out, classic[i].out);
        EXPECT_EQ(sealed.err, classic[i].err);
        EXPECT_FALSE(sealed.out.empty());
    }
}

// A byte changed in any field of the clear part, or the sealed header, makes
// a file that -p, -c and -e pkcs8 refuse as a wrong passphrase, changing
// nothing; a cost beyond the bound is refused as such.
TEST(SealedFile, AChangedFileIsRefusedByEveryPrivateReader)
{
    FakeUser user;
    const std::string key = install_sealed_key(user);
    const std::string good = read_file(key);
    const size_t comment_at = good.rfind(KNOWN_COMMENT);
    ASSERT_NE(comment_at, std::string::npos);
    const size_t sealed_at = comment_at + KNOWN_COMMENT.size();
    const struct {
        const char* field;
        size_t at;
        char value;  // what the byte becomes
        const char* said;
    } changes[] = {
        {"bits", 41, '\x01', "Bad passphrase.\n"},
        {"modulus", 60, '\x55', "Bad passphrase.\n"},
        {"exponent", comment_at - 5, '\x03', "Bad passphrase.\n"},
        {"comment", comment_at, 'T', "Bad passphrase.\n"},
        {"log2 N", sealed_at + 1, '\x0d', "Bad passphrase.\n"},
        {"salt", sealed_at + 12, '\x00', "Bad passphrase.\n"},
        {"tag", good.size() - 1, '\x00', "Bad passphrase.\n"},
        {"KDF identifier", sealed_at, '\x02', "key is not a valid key file.\n"},
        {"log2 N beyond the bound", sealed_at + 1, '\x15',
         "key asks for more memory or time to open than this program gives a key file; it is not opened.\n"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"-p", "-f", "key", "-P", KNOWN_PASSPHRASE, "-N", STRONG},
        {"-c", "-f", "key", "-P", KNOWN_PASSPHRASE, "-C", "renamed"},
        {"-e", "pkcs8", "-f", "key", "-P", KNOWN_PASSPHRASE, "-N", STRONG, "-o", "out.p8"},
    };
    for (const auto& c : changes) {
        std::string changed = good;
        ASSERT_NE(changed[c.at], c.value) << c.field;
        changed[c.at] = c.value;
        for (const auto& args : commands) {
            SCOPED_TRACE(std::string(c.field) + ", " + args[0]);
            write_file(key, changed, 0600);
            const RunResult run = run_morvik(user, args);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << run.out << run.err;
            EXPECT_EQ(read_file(key), changed);
            EXPECT_FALSE(file_exists(user.work() + "/out.p8"));
        }
    }
}

}  // namespace
