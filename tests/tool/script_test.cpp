// The tool as a script uses it: passphrases from every kind of source and
// never from an argument, data alone on standard output, the conventions
// --help, --version and -o -, and the warnings for a small key or a weak
// passphrase, which go to standard error only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "common/peer_tools.h"
#include "tool/harness.h"
#include "tool/keys.h"

namespace {

const std::string PROTECTED = "cipher1-idea.key";
const std::string STRONG = "correct horse battery staple";

// Where a passphrase source of each kind finds its text; "TEXT" stands for
// the passphrase.
struct SourceKind {
    const char* name;
    std::string source;   // the SOURCE argument
    std::function<void(const FakeUser&, const std::string&)> prepare;
    std::string input;    // standard input
    std::function<void(const FakeUser&)> in_child;
};

// A passphrase file holding text on its first line and more after it.
void write_passphrase_file(const FakeUser& user, const std::string& text)
{
    write_file(user.work() + "/pass.txt", text + "\nnot this line\n", 0600);
}

void PrintTo(const SourceKind& kind, std::ostream* os)
{
    *os << kind.name;
}

std::vector<SourceKind> source_kinds(const std::string& text)
{
    return {
        {"pass", "pass:" + text, nullptr, "", nullptr},
        {"env", "env:MORVIK_TEST_PASSPHRASE", [](const FakeUser&, const std::string& t) {
             ::setenv("MORVIK_TEST_PASSPHRASE", t.c_str(), 1);
         }, "", nullptr},
        {"file", "file:pass.txt", write_passphrase_file, "", nullptr},
        {"fd", "fd:7", write_passphrase_file, "", [](const FakeUser& user) {
             const int fd = ::open((user.work() + "/pass.txt").c_str(), O_RDONLY);
             ::dup2(fd, 7);
         }},
        {"stdin", "stdin", nullptr, text + "\n", nullptr},
    };
}

class PassphraseSource : public testing::TestWithParam<SourceKind> {};

// Every command that takes a passphrase, with every kind of source, run with
// no terminal and no passphrase in any argument but the pass: source.
TEST_P(PassphraseSource, ServesEveryCommand)
{
    {
        const SourceKind& kind = GetParam();
        FakeUser user;
        give_seed_file(user);
        if (kind.prepare)
            kind.prepare(user, STRONG);
        const auto run = [&](std::vector<std::string> args) {
            for (std::string& arg : args)
                if (arg == "SOURCE")
                    arg = kind.source;
            const auto in_child = [&] {
                if (kind.in_child)
                    kind.in_child(user);
            };
            return run_morvik(user, args, kind.input, "", in_child);
        };

        // New key under the source's passphrase.
        RunResult made = run({"-b", "2048", "-f", "k", "-C", "c", "--passout", "SOURCE"});
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        EXPECT_EQ(made.warnings, "");
        ASSERT_TRUE(load_key(user.work() + "/k", STRONG).ok);

        // -p: the source opens the key; the new passphrase comes from -N.
        RunResult changed = run({"-p", "-f", "k", "--passin", "SOURCE", "-N", "other " + STRONG});
        ASSERT_EQ(changed.status, 0) << changed.out << changed.err;
        ASSERT_TRUE(load_key(user.work() + "/k", "other " + STRONG).ok);
        // ... and back under the source's passphrase.
        changed = run({"-p", "-f", "k", "-P", "other " + STRONG, "--passout", "SOURCE"});
        ASSERT_EQ(changed.status, 0) << changed.out << changed.err;
        ASSERT_TRUE(load_key(user.work() + "/k", STRONG).ok);

        // -c opens the key with the source and keeps its passphrase.
        const RunResult commented = run({"-c", "-f", "k", "--passin", "SOURCE", "-C", "new comment"});
        ASSERT_EQ(commented.status, 0) << commented.out << commented.err;
        EXPECT_EQ(load_key(user.work() + "/k", STRONG).comment, "new comment");

        // -e pkcs8 under the source's passphrase, read back by openssl.
        const RunResult exported = run({"-e", "pkcs8", "-f", "k", "-P", STRONG, "--passout", "SOURCE", "-o", "k.p8"});
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_EQ(run_peer("openssl pkey -noout -check -in " + user.work() + "/k.p8 -passin pass:" +
                           shell_quote(STRONG)).out,
                  "Key is valid\n");

        // -i opens it with the source.
        const RunResult imported = run({"-i", "k.p8", "--passin", "SOURCE", "-f", "back", "-N", STRONG, "-C", "c"});
        ASSERT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(load_key(user.work() + "/back", STRONG).n, load_key(user.work() + "/k", STRONG).n);
        ::unsetenv("MORVIK_TEST_PASSPHRASE");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PassphraseSource, testing::ValuesIn(source_kinds(STRONG)),
                         [](const testing::TestParamInfo<SourceKind>& info) { return std::string(info.param.name); });

// A source that does not give the right passphrase fails like a wrong
// passphrase typed (-p keeps its message on standard output), and one that
// gives none at all says why on standard error: status 1 and nothing
// written either way.
TEST(PassphraseSources, WrongOrUnusableSourcesWriteNothing)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"wrong_passin_p", {"-p", "-f", "key", "--passin", "pass:wrong", "-N", "x"}, "Bad passphrase.\n"},
        {"wrong_passin_e", {"-e", "pkcs8", "-f", "key", "--passin", "pass:wrong", "-N", "", "-o", "out"},
         "Bad passphrase.\n"},
        {"missing_file", {"-p", "-f", "key", "--passin", "file:nothere", "-N", "x"},
         "Could not read the passphrase from nothere: No such file or directory.\n"},
        {"unset_variable", {"-c", "-f", "key", "--passin", "env:MORVIK_NO_SUCH_VARIABLE", "-C", "x"},
         "The passphrase variable MORVIK_NO_SUCH_VARIABLE is not set.\n"},
        {"closed_descriptor", {"-p", "-f", "key", "--passin", "fd:9", "-N", "x"},
         "Could not read the passphrase from fd:9: Bad file descriptor.\n"},
        // Only the notation is shown, never what follows it.
        {"unknown_notation", {"-p", "-f", "key", "--passin", "pas:secret", "-N", "x"},
         "Unknown passphrase source 'pas': use pass:TEXT, env:VAR, file:PATH, fd:N or stdin.\n"},
        {"new_key_bad_passout", {"-f", "new", "-C", "c", "--passout", "file:nothere"},
         "Could not read the passphrase from nothere: No such file or directory.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUser user;
        give_seed_file(user);
        const std::string key = install_known_key(user, PROTECTED);
        const std::string before = read_file(key);
        const RunResult run = run_morvik(user, c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE((run.out + run.err).find(c.err), std::string::npos) << run.out << run.err;
        EXPECT_EQ(read_file(key), before);
        EXPECT_FALSE(file_exists(user.work() + "/out"));
        EXPECT_FALSE(file_exists(user.work() + "/new"));
    }
}

// The stdin source takes the first line even at a terminal, and leaves the
// rest of standard input for the questions that follow.
TEST(PassphraseSources, StdinLeavesTheRestForTheQuestions)
{
    FakeUser user;
    give_seed_file(user);
    const RunResult run =
        run_morvik(user, {"-b", "2048", "-C", "c", "--passout", "stdin"}, STRONG + "\nmy key\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(load_key(user.work() + "/my key", STRONG).ok);
}

TEST(PassphraseSources, FileOthersCanReadDrawsAWarning)
{
    FakeUser user;
    give_seed_file(user);
    write_file(user.work() + "/pass.txt", STRONG + "\n", 0644);
    const RunResult run = run_morvik(user, {"-b", "2048", "-f", "k", "-C", "c", "--passout", "file:pass.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.warnings, "warning: passphrase file pass.txt can be read by other users\n");
}

// The passphrase given once by a source is not confirmed, and a typed one
// is: a source never waits for a second answer.
TEST(PassphraseSources, NewPassphraseFromASourceIsTakenOnce)
{
    FakeUser user;
    give_seed_file(user);
    const std::string key = install_known_key(user, PROTECTED);
    auto child = spawn_morvik_on_pty(user, {"-p", "-f", key, "-P", KNOWN_PASSPHRASE, "--passout", "pass:" + STRONG});
    const RunResult run = child->wait();
    EXPECT_EQ(run.status, 0) << child->screen();
    EXPECT_EQ(child->screen().find("Enter"), std::string::npos) << child->screen();
    EXPECT_TRUE(load_key(key, STRONG).ok);
}

// The recovery of a lost ".pub" file, as a user types it: the file prompt
// and its answer go through the terminal, the file gets the line alone.
TEST(DataOnStandardOutput, ExportedPubFileHoldsOnlyTheLine)
{
    FakeUser user;
    ::mkdir((user.home() + "/zef").c_str(), 0755);
    write_file(user.home() + "/zef/identity",
               read_file(std::string(MORVIK_TEST_DATA_DIR) + "/keyfiles/" + PROTECTED), 0600);
    const std::string pub = user.home() + "/zef/identity.pub";
    auto child = spawn_morvik_on_pty(user, {"-e", "pub"}, [&pub] {
        const int fd = ::open(pub.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
    });
    ASSERT_TRUE(child->expect("Enter file in which the key is ($HOME/zef/identity): ")) << child->screen();
    child->send("\r");
    EXPECT_EQ(child->wait().status, 0) << child->screen();
    EXPECT_EQ(read_file(pub), known_public_line(KNOWN_COMMENT));
}

TEST(DataOnStandardOutput, DashMeansStandardOutputForPublicExportsOnly)
{
    FakeUser user;
    const std::string key = install_known_key(user, PROTECTED);
    const RunResult pub = run_morvik(user, {"-e", "pub", "-f", key, "-o", "-"});
    EXPECT_EQ(pub.status, 0);
    EXPECT_EQ(pub.out, known_public_line(KNOWN_COMMENT));
    EXPECT_EQ(pub.err, "");
    const RunResult pem = run_morvik(user, {"-e", "pem", "-f", key, "-o", "-"});
    EXPECT_EQ(pem.status, 0);
    EXPECT_EQ(pem.out.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    const RunResult pkcs8 = run_morvik(user, {"-e", "pkcs8", "-f", key, "-P", KNOWN_PASSPHRASE, "-N", "", "-o", "-"});
    EXPECT_EQ(pkcs8.status, 1);
    EXPECT_EQ(pkcs8.out, "");
    EXPECT_EQ(pkcs8.err, "A private key is never written to standard output: name its file with -o.\n");
    EXPECT_FALSE(file_exists(user.work() + "/-"));
}

TEST(Conventions, HelpAndVersionOnStandardOutputWithStatusZero)
{
    FakeUser user;
    const RunResult help = run_morvik(user, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("morvik version os/2-1.2.13-03\n"
                             "Usage: morvik [-b bits] [-p] [-c] [-f file] [-P pass] [-N new-pass] [-C comment]\n",
                             0),
              0u);
    for (const char* option : {"--bits", "--file", "--comment", "--passin", "--passout", "--json", "--quiet",
                               "--fingerprint", "--export", "--output", "--import", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const RunResult version = run_morvik(user, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "morvik version os/2-1.2.13-03\n");
    // Long forms do what the short ones do; an unknown one gives the usage.
    const std::string key = install_known_key(user, PROTECTED);
    const RunResult listed = run_morvik(user, {"--fingerprint", "--file", key});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, run_morvik(user, {"-l", "-f", key}).out);
    const RunResult unknown = run_morvik(user, {"--no-such-option"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("unrecognized option '--no-such-option'"), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.out.rfind("morvik version", 0), 0u);
}

// Warnings are one line each on standard error and never refuse anything.
TEST(Warnings, SmallKeyAndWeakPassphrase)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string warnings;
    };
    const std::string weak =
        "warning: weak passphrase (The password is shorter than 8 characters); the key file is protected by "
        "nothing but its passphrase against offline guessing\n";
    const std::string small = "warning: a key of 1024 bits is too small to be safe; ask for 2048 or more with -b\n";
    const Case cases[] = {
        {"strong_2048", {"-b", "2048", "-P", STRONG}, ""},
        {"small_key", {"-b", "1024", "-P", STRONG}, small},
        {"default_size_is_small", {"-P", STRONG}, small},
        {"weak_passphrase", {"-b", "2048", "-P", "abc123"}, weak},
        {"both", {"-b", "1024", "-N", "abc123"}, weak + small},
        {"empty_passphrase_is_a_choice", {"-b", "2048", "-P", ""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUser user;
        give_seed_file(user);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-f", "k", "-C", "c"});
        const RunResult run = run_morvik(user, args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.warnings, c.warnings);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind("Initializing random number generator...\n", 0), 0u);
    }
    // -p rates the new passphrase too, typed or given.
    FakeUser user;
    const std::string key = install_known_key(user, PROTECTED);
    const RunResult changed = run_morvik(user, {"-p", "-f", key, "-P", KNOWN_PASSPHRASE, "-N", "abc123"});
    EXPECT_EQ(changed.status, 0);
    EXPECT_EQ(changed.warnings, weak);
    EXPECT_TRUE(load_key(key, "abc123").ok);
}

TEST(QuietNewKey, PrintsTheFingerprintLineAlone)
{
    FakeUser user;
    give_seed_file(user);
    const RunResult run = run_morvik(user, {"-b", "2048", "-f", "k", "-P", STRONG, "-C", "quiet key", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    const LoadedKey loaded = load_key(user.work() + "/k", STRONG);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(run.out, fingerprint_line_of(public_line_of(loaded)));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(user.work() + "/k.pub"), public_line_of(loaded));
}

// "~/" typed at a file prompt starts at the home directory, as the prompt's
// "$HOME/..." suggests; a name given with -f is taken as it is.
TEST(FilePrompt, TildeMeansTheHomeDirectory)
{
    FakeUser user;
    give_seed_file(user);
    const RunResult run = run_morvik(user, {"-b", "2048", "-P", "", "-C", "c"}, "~/typed key\n");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(load_key(user.home() + "/typed key", "").ok);
    EXPECT_NE(run.out.find("Your identification has been saved in " + user.home() + "/typed key.\n"),
              std::string::npos);
    const RunResult listed = run_morvik(user, {"-l"}, "~/typed key.pub\n");
    EXPECT_EQ(listed.status, 0) << listed.err;

    const RunResult given = run_morvik(user, {"-l", "-f", "~/typed key.pub"});
    EXPECT_EQ(given.status, 1);
    EXPECT_EQ(given.err, "~/typed key.pub: No such file or directory\n");
}

}  // namespace
