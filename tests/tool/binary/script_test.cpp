// The tool as a script uses it: passphrases from every kind of source and
// never from an argument, data alone on standard output, the conventions
// --help, --version and -o -, and the warnings for a small key or a weak
// passphrase, which go to standard error only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
        {"empty_export_passphrase", {"-e", "pkcs8", "-f", "key", "-P", KNOWN_PASSPHRASE, "--passout", "file:/dev/null",
                                     "-o", "out"},
         "The passphrase from file:/dev/null is empty; to use no passphrase, say so with pass: or -N ''.\n"},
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

// A source that gives nothing: what it is and how it is set up in the run.
struct EmptySource {
    const char* name;
    std::string source;
    std::function<void(FakeUser&)> prepare;
    std::function<void(const FakeUser&)> in_child;
    std::string message;  // "OPTION" stands for -P or -N, as the source's role is
};

void PrintTo(const EmptySource& c, std::ostream* os)
{
    *os << c.name;
}

// Puts a descriptor on fd 7 in the child.
std::function<void(const FakeUser&)> on_descriptor_7(const std::string& path)
{
    return [path](const FakeUser& user) {
        const int fd = ::open(path[0] == '/' ? path.c_str() : (user.work() + "/" + path).c_str(), O_RDONLY);
        ::dup2(fd, 7);
    };
}

std::string said_empty(const std::string& source)
{
    return "The passphrase from " + source + " is empty; to use no passphrase, say so with pass: or OPTION ''.\n";
}

const EmptySource EMPTY_SOURCES[] = {
    {"empty_variable", "env:MORVIK_EMPTY", [](FakeUser& u) { u.set_variable("MORVIK_EMPTY", ""); }, nullptr,
     said_empty("env:MORVIK_EMPTY")},
    {"unset_variable", "env:MORVIK_UNSET", nullptr, nullptr, "The passphrase variable MORVIK_UNSET is not set.\n"},
    {"empty_file", "file:empty", [](FakeUser& u) { write_file(u.work() + "/empty", "", 0600); }, nullptr,
     said_empty("file:empty")},
    {"blank_first_line", "file:blank", [](FakeUser& u) { write_file(u.work() + "/blank", "\nsecond\n", 0600); },
     nullptr, said_empty("file:blank")},
    {"dev_null", "file:/dev/null", nullptr, nullptr, said_empty("file:/dev/null")},
    {"dev_urandom", "file:/dev/urandom", nullptr, nullptr,
     "Could not read the passphrase from /dev/urandom: it is a device, not a file or a pipe.\n"},
    {"fifo_without_writer", "file:fifo", [](FakeUser& u) { ::mkfifo((u.work() + "/fifo").c_str(), 0600); }, nullptr,
     said_empty("file:fifo")},
    {"stdin_at_end", "stdin", nullptr, nullptr, said_empty("stdin")},
    {"stdin_closed", "stdin", nullptr, [](const FakeUser&) { ::close(0); }, said_empty("stdin")},
    {"stdin_a_device", "stdin", nullptr, [](const FakeUser&) { ::dup2(::open("/dev/zero", O_RDONLY), 0); },
     "Could not read the passphrase from standard input: it is a device, not a file or a pipe.\n"},
    {"fd_on_empty_file", "fd:7", [](FakeUser& u) { write_file(u.work() + "/empty", "", 0600); },
     on_descriptor_7("empty"), said_empty("fd:7")},
    {"fd_on_device", "fd:7", nullptr, on_descriptor_7("/dev/urandom"),
     "Could not read the passphrase from fd:7: it is a device, not a file or a pipe.\n"},
    {"fd_closed", "fd:9", nullptr, nullptr, "Could not read the passphrase from fd:9: Bad file descriptor.\n"},
};

// Each command that takes a passphrase from a source: SOURCE stands for it.
struct SourceUser {
    const char* name;
    std::vector<std::string> args;
    const char* option;  // the way to ask for no passphrase in the message
};

const SourceUser SOURCE_USERS[] = {
    {"p_new", {"-p", "-f", "key", "-P", KNOWN_PASSPHRASE, "--passout", "SOURCE"}, "-N"},
    {"p_current", {"-p", "-f", "key", "--passin", "SOURCE", "-N", "x"}, "-P"},
    {"c_current", {"-c", "-f", "key", "--passin", "SOURCE", "-C", "x"}, "-P"},
    {"new_key", {"-b", "512", "-f", "new", "-C", "c", "--passout", "SOURCE"}, "-N"},
    {"import_new", {"-i", "src.pem", "-f", "new", "-C", "c", "--passout", "SOURCE"}, "-N"},
    {"import_pem", {"-i", "src.pem", "-f", "new", "-C", "c", "-N", "x", "--passin", "SOURCE"}, "-P"},
};

class EmptyPassphraseSource : public testing::TestWithParam<EmptySource> {};

// A source that gives nothing is an error for every command, found before
// anything is generated, read or written: status 1, one message on standard
// error, the key file as it was, no new key (the run ends before it says
// "Initializing"), and the seed file untouched.
TEST_P(EmptyPassphraseSource, IsRefusedBeforeAnythingIsDone)
{
    const EmptySource& source = GetParam();
    static const std::string pem = run_peer("openssl genrsa 512 2>/dev/null").out;
    for (const SourceUser& use : SOURCE_USERS) {
        SCOPED_TRACE(use.name);
        FakeUser user;
        give_seed_file(user);
        const std::string key = install_known_key(user, PROTECTED);
        write_file(user.work() + "/src.pem", pem, 0600);
        if (source.prepare)
            source.prepare(user);
        const std::string key_before = read_file(key);
        const std::string seed_before = read_file(user.home() + "/zef/random.bin");
        std::vector<std::string> args = use.args;
        std::replace(args.begin(), args.end(), std::string("SOURCE"), source.source);
        const RunResult run = run_morvik(user, args, "", "", [&] {
            if (source.in_child)
                source.in_child(user);
        });
        std::string message = source.message;
        if (const size_t at = message.find("OPTION"); at != std::string::npos)
            message.replace(at, 6, use.option);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, message);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(read_file(key), key_before);
        EXPECT_FALSE(file_exists(user.work() + "/new"));
        EXPECT_FALSE(file_exists(user.work() + "/new.pub"));
        EXPECT_EQ(read_file(user.home() + "/zef/random.bin"), seed_before);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, EmptyPassphraseSource, testing::ValuesIn(EMPTY_SOURCES),
                         [](const testing::TestParamInfo<EmptySource>& info) { return std::string(info.param.name); });

// A named pipe whose writer is there is waited for, and gives its line.
TEST(PassphraseSources, NamedPipeWithAWriterIsRead)
{
    FakeUser user;
    const std::string key = install_known_key(user, PROTECTED);
    const std::string fifo = user.work() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        // A writer is there before the tool starts (opening for reading and
        // writing never waits), and writes a moment after the tool began.
        const int fd = ::open(fifo.c_str(), O_RDWR);
        ::close(ready[0]);
        ::close(ready[1]);
        ::usleep(200 * 1000);
        const std::string line = STRONG + "\n";
        ::_exit(::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1);
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 0);  // the child has its writer open
    ::close(ready[0]);
    const RunResult run = run_morvik(user, {"-p", "-f", key, "-P", KNOWN_PASSPHRASE, "--passout", "file:fifo"});
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(load_key(key, STRONG).ok);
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

// At a terminal the stdin source is typed without echo, at the prompt the
// command would show, for the current and the new passphrase alike.
TEST(PassphraseSources, StdinAtATerminalIsReadWithoutEcho)
{
    FakeUser user;
    const std::string key = install_known_key(user, PROTECTED);
    auto child = spawn_morvik_on_pty(user, {"-p", "-f", key, "--passin", "stdin", "--passout", "stdin"});
    ASSERT_TRUE(child->expect("Enter old passphrase: ")) << child->screen();
    EXPECT_EQ(child->terminal_mode().c_lflag & ECHO, 0u);
    child->send(KNOWN_PASSPHRASE + "\r");
    ASSERT_TRUE(child->expect("Enter new passphrase (empty for no passphrase): ")) << child->screen();
    child->send(STRONG + "\r");
    const RunResult run = child->wait();
    EXPECT_EQ(run.status, 0) << child->screen();
    EXPECT_EQ(child->screen().find(KNOWN_PASSPHRASE), std::string::npos) << child->screen();
    EXPECT_EQ(child->screen().find(STRONG), std::string::npos) << child->screen();
    EXPECT_EQ(child->terminal_mode().c_lflag & ECHO, child->initial_mode().c_lflag & ECHO);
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
        {"default_size_is_safe", {"-P", STRONG}, ""},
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
        // Without -b the key is of 3072 bits, the size current guidance asks for.
        if (c.args.front() != "-b") {
            EXPECT_EQ(read_file(user.work() + "/k.pub").rfind("3072 ", 0), 0u);
        }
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
