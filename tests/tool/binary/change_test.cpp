// -p and -c on existing key files of every cipher, run through the real
// binary. These commands never seed the random pool, so the files they write
// are fully determined: they are compared byte for byte with golden files
// (tests/data/tool), which were checked by loading them back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include "tool/harness.h"
#include "tool/keys.h"

namespace {

std::string golden(const std::string& name)
{
    return read_file(std::string(MORVIK_TEST_DATA_DIR) + "/tool/" + name);
}

std::string stem(const std::string& file)
{
    return file.substr(0, file.find('.'));
}

std::string passphrase_of(const std::string& file)
{
    return file == "cipher0-none.key" ? "" : KNOWN_PASSPHRASE;
}

class EveryCipher : public testing::TestWithParam<std::string> {};

// With --classic-format, -p writes what it always wrote, byte for byte.
TEST_P(EveryCipher, ChangePassphraseInTheClassicFormat)
{
    FakeUser user;
    const std::string key = install_known_key(user, GetParam());
    const RunResult run = run_morvik(
        user, {"-p", "--classic-format", "-f", key, "-P", KNOWN_PASSPHRASE, "-N", "new pass", "-C", "ignored"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Key has comment 'tester@example'\n"
                       "Your identification has been saved with the new passphrase.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.warnings.find("classic key file format is weak against offline guessing"), std::string::npos)
        << run.warnings;
    EXPECT_EQ(file_mode(key), 0600u);
    EXPECT_FALSE(load_key(key, passphrase_of(GetParam())).ok);
    const LoadedKey loaded = load_key(key, "new pass");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(public_line_of(loaded), known_public_line(KNOWN_COMMENT));
    EXPECT_EQ(read_file(key), golden("passphrase-changed.key"));
    EXPECT_FALSE(file_exists(key + ".pub"));
}

// By default -p converts a file of any classic cipher to the sealed format
// and says so in one more line; the key opens only under the new passphrase.
TEST_P(EveryCipher, ChangePassphraseConvertsToTheSealedFormat)
{
    FakeUser user;
    const std::string key = install_known_key(user, GetParam());
    const RunResult run =
        run_morvik(user, {"-p", "-f", key, "-P", KNOWN_PASSPHRASE, "-N", "new pass", "-C", "ignored"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Key has comment 'tester@example'\n"
                       "Your identification has been saved with the new passphrase.\n"
                       "The key file is now in the sealed format, which resists offline guessing.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.warnings.find("classic"), std::string::npos) << run.warnings;
    EXPECT_EQ(file_mode(key), 0600u);
    const std::string written = read_file(key);
    ASSERT_GT(written.size(), 34u);
    EXPECT_EQ(written[33], '\x06');
    EXPECT_FALSE(load_key(key, passphrase_of(GetParam())).ok);
    const LoadedKey loaded = load_key(key, "new pass");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(public_line_of(loaded), known_public_line(KNOWN_COMMENT));
    EXPECT_FALSE(file_exists(key + ".pub"));

    // Once sealed, a second -p says nothing of a conversion.
    const RunResult again = run_morvik(user, {"-p", "-f", key, "-P", "new pass", "-N", "third pass"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "Key has comment 'tester@example'\n"
                         "Your identification has been saved with the new passphrase.\n");
    EXPECT_TRUE(load_key(key, "third pass").ok);
}

// With --classic-format, -c writes what it always wrote, byte for byte.
TEST_P(EveryCipher, ChangeComment)
{
    FakeUser user;
    const std::string key = install_known_key(user, GetParam());
    write_file(key + ".pub", "old contents that are longer than the new line will be\n");
    const RunResult run = run_morvik(
        user, {"-c", "--classic-format", "-f", key, "-P", KNOWN_PASSPHRASE, "-C", "new comment", "-b", "2048"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Key now has comment 'tester@example'\n"
                       "The comment in your key file has been changed.\n");
    EXPECT_EQ(run.err, "");
    const LoadedKey loaded = load_key(key, passphrase_of(GetParam()));
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.comment, "new comment");
    // The bit count comes from the key file, not from -b.
    EXPECT_EQ(read_file(key + ".pub"), known_public_line("new comment"));
    EXPECT_EQ(read_file(key), golden(passphrase_of(GetParam()).empty() ? "comment-changed-none.key"
                                                                        : "comment-changed.key"));
}

// Without it, -c seals a classic file under its passphrase, and says so;
// a file without a passphrase stays without a cipher.
TEST_P(EveryCipher, ChangeCommentSealsAClassicFile)
{
    FakeUser user;
    const std::string key = install_known_key(user, GetParam());
    const std::string passphrase = passphrase_of(GetParam());
    const RunResult run = run_morvik(user, {"-c", "-f", key, "-P", KNOWN_PASSPHRASE, "-C", "new comment"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string said = "Key now has comment 'tester@example'\n"
                             "The comment in your key file has been changed.\n";
    EXPECT_EQ(run.out, passphrase.empty() ? said
                                          : said + "The key file is now in the sealed format, which resists "
                                                   "offline guessing.\n");
    EXPECT_EQ(run.err, "");
    const std::string bytes = read_file(key);
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes[33], passphrase.empty() ? 0 : 6);
    const LoadedKey loaded = load_key(key, passphrase);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.comment, "new comment");
    EXPECT_EQ(read_file(key + ".pub"), known_public_line("new comment"));
}

INSTANTIATE_TEST_SUITE_P(Files, EveryCipher, testing::ValuesIn(known_key_files()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = stem(info.param);
                             return name.replace(name.find('-'), 1, "_");
                         });

struct FailureCase {
    const char* name;
    std::vector<std::string> args;  // "KEY" stands for the key file's path
    std::string file;               // installed as the key ("" = none)
    std::string input;
    std::string out;                // "KEY" stands for the key file's path
    std::string err;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// "KEY" and "~/" in text stand for the key file's path and the home directory.
std::string fill_in(std::string text, const std::string& key, const std::string& home)
{
    for (size_t at; (at = text.find("KEY")) != std::string::npos;)
        text.replace(at, 3, key);
    for (size_t at; (at = text.find("~/")) != std::string::npos;)
        text.replace(at, 1, home);
    return text;
}

class Failure : public testing::TestWithParam<FailureCase> {};

// Each ends with status 1 and leaves the key file as it was.
TEST_P(Failure, EndsWithStatusOne)
{
    const FailureCase& c = GetParam();
    FakeUser user;
    std::string key = user.work() + "/key";
    if (c.file == "text")
        write_file(key, "just some text\n");
    else if (!c.file.empty())
        install_known_key(user, c.file);
    const std::string before = read_file(key);
    std::vector<std::string> args;
    for (const auto& a : c.args)
        args.push_back(fill_in(a, key, user.home()));
    const RunResult run = run_morvik(user, args, c.input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, fill_in(c.out, key, user.home()));
    EXPECT_EQ(run.err, fill_in(c.err, key, user.home()));
    EXPECT_EQ(read_file(key), before);
    EXPECT_FALSE(file_exists(key + ".pub"));
}

const std::string P_PROMPT = "Enter file in which the key is ($HOME/zef/identity): ";

INSTANTIATE_TEST_SUITE_P(
    Cases, Failure,
    testing::Values(
        FailureCase{"p_missing_file", {"-p", "-f", "KEY"}, "", "", "", "KEY: No such file or directory\n"},
        FailureCase{"c_missing_file", {"-c", "-f", "KEY"}, "", "", "", "KEY: No such file or directory\n"},
        FailureCase{"p_not_a_key_file", {"-p", "-f", "KEY"}, "text", "", "KEY is not a valid key file.\n", ""},
        FailureCase{"c_not_a_key_file", {"-c", "-f", "KEY"}, "text", "", "KEY is not a valid key file.\n", ""},
        FailureCase{"p_wrong_passphrase", {"-p", "-f", "KEY", "-P", "wrong", "-N", "x"}, "cipher1-idea.key",
                    "", "Bad passphrase.\n", ""},
        FailureCase{"c_wrong_passphrase", {"-c", "-f", "KEY", "-P", "wrong", "-C", "x"}, "cipher3-3des.key",
                    "", "Bad passphrase.\n", ""},
        FailureCase{"c_wrong_n_as_current", {"-c", "-f", "KEY", "-N", "wrong", "-C", "x"}, "cipher2-des.key",
                    "", "Bad passphrase.\n", ""},
        FailureCase{"p_wrong_typed_passphrase", {"-p", "-f", "KEY"}, "cipher4-tss.key", "wrong\n",
                    "Bad passphrase.\n", "Enter old passphrase: \r\n"},
        FailureCase{"p_new_passphrases_differ", {"-p", "-f", "KEY"}, "cipher0-none.key", "one\ntwo\n",
                    "Key has comment 'tester@example'\nPass phrases do not match.  Try again.\n",
                    "Enter new passphrase (empty for no passphrase): \r\nEnter same passphrase again: \r\n"},
        FailureCase{"p_end_of_input_at_old_passphrase", {"-p", "-f", "KEY"}, "cipher5-arcfour.key", "", "",
                    "Enter old passphrase: "},
        FailureCase{"p_end_of_input_at_new_passphrase", {"-p", "-f", "KEY"}, "cipher0-none.key", "",
                    "Key has comment 'tester@example'\n", "Enter new passphrase (empty for no passphrase): "},
        FailureCase{"p_end_of_input_at_second_passphrase", {"-p", "-f", "KEY"}, "cipher0-none.key", "new\n",
                    "Key has comment 'tester@example'\n",
                    "Enter new passphrase (empty for no passphrase): \r\nEnter same passphrase again: "},
        FailureCase{"c_end_of_input_at_passphrase", {"-c", "-f", "KEY"}, "cipher1-idea.key", "", "",
                    "Enter passphrase: "},
        FailureCase{"c_end_of_input_at_comment", {"-c", "-f", "KEY", "-P", KNOWN_PASSPHRASE}, "cipher1-idea.key",
                    "", "Key now has comment 'tester@example'\nEnter new comment: ", ""},
        FailureCase{"p_end_of_input_at_file_name", {"-p"}, "", "", P_PROMPT, ""},
        FailureCase{"c_end_of_input_at_file_name", {"-c"}, "", "", P_PROMPT, ""},
        FailureCase{"p_default_file_missing", {"-p"}, "", "\n", P_PROMPT,
                    "~/zef/identity: No such file or directory\n"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(ChangePassphrase, TypedWithoutTerminalAndEmptyRemovesProtection)
{
    FakeUser user;
    const std::string key = install_known_key(user, "cipher2-des.key");
    // No terminal: the passphrases come from standard input.
    RunResult run = run_morvik(user, {"-p", "-f", key}, KNOWN_PASSPHRASE + "\nnext one\nnext one\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(load_key(key, "next one").ok);
    run = run_morvik(user, {"-p", "-f", key, "-P", "next one", "-N", ""});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(key), golden("passphrase-removed.key"));
}

TEST(ChangeComment, NewPassphraseOptionOpensTheKey)
{
    FakeUser user;
    const std::string key = install_known_key(user, "cipher1-idea.key");
    const RunResult run = run_morvik(user, {"-c", "-f", key, "-N", KNOWN_PASSPHRASE, "-C", "via N"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(load_key(key, KNOWN_PASSPHRASE).comment, "via N");
}

TEST(ChangeComment, DefaultFileAndTypedComments)
{
    FakeUser user;
    ::mkdir((user.home() + "/zef").c_str(), 0755);
    const std::string key = user.home() + "/zef/identity";
    write_file(key, read_file(std::string(MORVIK_TEST_DATA_DIR) + "/keyfiles/cipher0-none.key"), 0600);

    // An empty answer is the default file; the comment is typed, and a line
    // longer than the buffer is cut to 1023 characters.
    const std::string long_comment(1500, 'c');
    RunResult run = run_morvik(user, {"-c"}, "\n" + long_comment + "\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, P_PROMPT + "Key now has comment 'tester@example'\nEnter new comment: "
                                  "The comment in your key file has been changed.\n");
    EXPECT_EQ(load_key(key, "").comment, long_comment.substr(0, 1023));
    EXPECT_EQ(read_file(key + ".pub"), known_public_line(long_comment.substr(0, 1023)));

    // An empty comment: the line ends with a space.
    run = run_morvik(user, {"-c"}, "\n\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(key + ".pub"), known_public_line(""));

    // From -C, cut the same way.
    run = run_morvik(user, {"-c", "-C", long_comment + "d"}, "\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(load_key(key, "").comment, long_comment.substr(0, 1023));
}

// A path of exactly length characters in the work directory, its
// directories made, holding the unprotected known key.
std::string long_key_path(const FakeUser& user, size_t length)
{
    std::string dir = user.work();
    while (dir.size() < length - 200) {
        dir += "/" + std::string(100, 'd');
        EXPECT_EQ(::mkdir(dir.c_str(), 0755), 0);
    }
    const std::string key = dir + "/" + std::string(length - dir.size() - 1, 'k');
    write_file(key, read_file(std::string(MORVIK_TEST_DATA_DIR) + "/keyfiles/cipher0-none.key"), 0600);
    return key;
}

// A 1023-character key file name still gets its whole name plus ".pub".
TEST(ChangeComment, LongestNameGetsWholePubName)
{
    FakeUser user;
    const std::string key = long_key_path(user, 1023);
    const RunResult run = run_morvik(user, {"-c", "-f", key, "-C", "long"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(key + ".pub"), known_public_line("long"));
}

// A name longer than the 1023 characters kept is refused, never cut (the
// cut name could be another key file): typed, the rest of its line is
// dropped and answers nothing; given with -f, the same.
TEST(ChangePassphrase, OverlongNameIsRefusedNotCut)
{
    FakeUser user;
    const std::string key = long_key_path(user, 1023);
    const std::string before = read_file(key);
    const RunResult typed = run_morvik(user, {"-p"}, key + "zzz\nnew one\nnew one\n");
    EXPECT_EQ(typed.status, 1);
    EXPECT_EQ(typed.out, "Enter file in which the key is ($HOME/zef/identity): "
                         "File name is too long: at most 1023 characters.\n");
    const RunResult given = run_morvik(user, {"-c", "-f", key + "zzz", "-C", "x"});
    EXPECT_EQ(given.status, 1);
    EXPECT_EQ(given.out, "File name is too long: at most 1023 characters.\n");
    EXPECT_EQ(read_file(key), before);
    EXPECT_FALSE(file_exists(key + ".pub"));
}

// A typed line holding a zero byte is still one line whole: the name stops
// at the zero byte, and the next line answers the next question.
TEST(ChangePassphrase, LineWithAZeroByteEndsAtItsNewline)
{
    FakeUser user;
    const std::string key = install_known_key(user, "cipher1-idea.key");
    const RunResult run =
        run_morvik(user, {"-p"}, key + std::string("\0junk\n", 6) + KNOWN_PASSPHRASE + "\nnew one\nnew one\n");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(load_key(key, "new one").ok);
}

// A ".pub" that cannot be replaced is found before anything is asked or
// written: the key file keeps its comment, so the pair still agrees.
TEST(ChangeComment, PubFileThatCannotBeReplaced)
{
    FakeUser user;
    const std::string key = install_known_key(user, "cipher5-arcfour.key");
    ASSERT_EQ(::mkdir((key + ".pub").c_str(), 0755), 0);
    const RunResult run = run_morvik(user, {"-c", "-f", key, "-P", KNOWN_PASSPHRASE, "-C", "new"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Saving the key failed: " + key + ".pub: not a regular file.\n");
    EXPECT_EQ(load_key(key, KNOWN_PASSPHRASE).comment, "tester@example");
}

// At a terminal: the editing keys work, nothing typed shows, and of a long
// passphrase the first 128 characters count.
TEST(ChangePassphraseAtTerminal, EditingKeysAndLongPassphrase)
{
    FakeUser user;
    const std::string key = install_known_key(user, "cipher1-idea.key");
    auto child = spawn_morvik_on_pty(user, {"-p", "-f", key});
    ASSERT_TRUE(child->expect("Enter old passphrase: "));
    child->send("wrong\x15" "correct hXX\b\x7forse\r");
    ASSERT_TRUE(child->expect("Key has comment 'tester@example'\n"));
    std::string long_one;
    for (int i = 0; i < 200; ++i)
        long_one += static_cast<char>('A' + i % 26);
    ASSERT_TRUE(child->expect("Enter new passphrase (empty for no passphrase): "));
    child->send(long_one + "\r");
    ASSERT_TRUE(child->expect("Enter same passphrase again: "));
    child->send(long_one.substr(0, 128) + "different tail\r");
    const RunResult run = child->wait();
    EXPECT_EQ(run.status, 0) << child->screen();
    EXPECT_NE(child->unread().find("Your identification has been saved with the new passphrase.\n"),
              std::string::npos);
    EXPECT_TRUE(load_key(key, long_one.substr(0, 128)).ok);
    EXPECT_EQ(child->screen().find("correct"), std::string::npos) << child->screen();
    EXPECT_EQ(child->screen().find("ABCDEF"), std::string::npos) << child->screen();
}

TEST(ChangePassphraseAtTerminal, CtrlCLeavesTheTerminalEchoing)
{
    FakeUser user;
    const std::string key = install_known_key(user, "cipher1-idea.key");
    const std::string before = read_file(key);
    auto child = spawn_morvik_on_pty(user, {"-p", "-f", key});
    ASSERT_TRUE(child->expect("Enter old passphrase: "));
    EXPECT_EQ(child->terminal_mode().c_lflag & ECHO, 0u);
    child->send("corr\x03");
    const RunResult run = child->wait();
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(child->terminal_mode().c_lflag, child->initial_mode().c_lflag);
    EXPECT_TRUE(child->terminal_mode().c_lflag & ECHO);
    EXPECT_EQ(read_file(key), before);
}

}  // namespace
