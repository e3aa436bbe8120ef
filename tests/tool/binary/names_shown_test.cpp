// Names from outside on the terminal: a file name holding an escape
// sequence, a carriage return, a newline, a bell and a C1 control is shown
// spelled out by every message of every command that names it, so a name
// can neither rewrite the screen nor forge a line; and the repair hint for
// a ".pub" quotes the name so that a shell takes it back as it is.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "tool/harness.h"
#include "tool/keys.h"

namespace {

const std::string PROTECTED = "cipher1-idea.key";
// ESC [31m, CR, LF, BEL and CSI (0x9b), between plain letters.
const std::string HOSTILE = "k\x1b[31m\r\n\a\x9bz";
const std::string SHOWN = "k\\x1b[31m\\r\\n\\x07\\x9bz";

// "H" in text stands for the hostile name (or its shown form).
std::string with(std::string text, const std::string& name)
{
    for (size_t at = 0; (at = text.find('H', at)) != std::string::npos; at += name.size())
        text.replace(at, 1, name);
    return text;
}

struct NameCase {
    const char* name;
    std::function<void(const FakeUser&, const std::string& hostile)> make;  // in the work directory
    std::vector<std::string> args;  // "H" stands for the hostile name
    std::string input;
    std::string shown;  // a message that must appear, "H" for the name as shown
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

void key_at(const FakeUser& user, const std::string& name)
{
    install_known_key(user, PROTECTED, name);
}

void junk_at(const FakeUser& user, const std::string& name)
{
    write_file(user.work() + "/" + name, "not a key\n");
}

void nothing(const FakeUser&, const std::string&) {}

const NameCase CASES[] = {
    {"new_key_saved", nothing, {"-b", "512", "-f", "H", "-P", "", "-C", "c"}, "",
     "Your identification has been saved in H.\n"},
    {"new_key_pub_saved", nothing, {"-b", "512", "-f", "H", "-P", "", "-C", "c"}, "",
     "Your public key has been saved in H.pub\n"},
    {"overwrite_question", key_at, {"-b", "512", "-f", "H", "-P", "", "-C", "c"}, "n\n",
     "H already exists.\nOverwrite (y/n)? "},
    {"missing_file", nothing, {"-p", "-f", "H", "-P", "x", "-N", "y"}, "", "H: No such file or directory\n"},
    {"not_a_key", junk_at, {"-p", "-f", "H", "-P", "x", "-N", "y"}, "", "H is not a valid key file.\n"},
    {"symbolic_link",
     [](const FakeUser& u, const std::string& h) {
         key_at(u, "key");
         ASSERT_EQ(::symlink("key", (u.work() + "/" + h).c_str()), 0);
     },
     {"-c", "-f", "H", "-P", "x", "-C", "y"}, "", "H is a symbolic link: name the key file it points to.\n"},
    {"hard_links",
     [](const FakeUser& u, const std::string& h) {
         key_at(u, h);
         ASSERT_EQ(::link((u.work() + "/" + h).c_str(), (u.work() + "/other").c_str()), 0);
     },
     {"-p", "-f", "H", "-P", "x", "-N", "y"}, "", "H has other names (hard links)"},
    {"pub_not_regular",
     [](const FakeUser& u, const std::string& h) {
         key_at(u, h);
         ASSERT_EQ(::mkfifo((u.work() + "/" + h + ".pub").c_str(), 0600), 0);
     },
     {"-c", "-f", "H", "-P", KNOWN_PASSPHRASE, "-C", "y"}, "", "Saving the key failed: H.pub: not a regular file.\n"},
    {"list_not_regular",
     [](const FakeUser& u, const std::string& h) { ASSERT_EQ(::mkdir((u.work() + "/" + h).c_str(), 0700), 0); },
     {"-i", "H", "-f", "new", "-N", "", "-C", "c"}, "", "H: a directory\n"},
    {"list_too_large",
     [](const FakeUser& u, const std::string& h) {
         const std::string path = u.work() + "/" + h;
         write_file(path, "");
         ASSERT_EQ(::truncate(path.c_str(), 65 << 20), 0);  // more than -l reads, and sparse
     },
     {"-l", "H"}, "", "H: too large\n"},
    {"list_missing", nothing, {"-l", "H"}, "", "H: No such file or directory\n"},
    {"list_not_a_key", junk_at, {"-l", "H"}, "", "H: not a key file\n"},
    {"export_saved", key_at, {"-e", "pub", "-f", "H", "-o", "H.out"}, "", "Your public key has been saved in H.out\n"},
    {"export_not_a_key", junk_at, {"-e", "pub", "-f", "H", "-o", "out"}, "", "H: not a key file\n"},
    {"export_overwrite", key_at, {"-e", "pub", "-f", "H", "-o", "H"}, "",
     "H: it is the file being read\n"},
    {"private_export_saved", key_at, {"-e", "pkcs8", "-f", "H", "-P", KNOWN_PASSPHRASE, "-N", "", "-o", "H.pem"}, "",
     "Your private key has been saved in H.pem\n"},
    {"import_not_pem", junk_at, {"-i", "H", "-f", "new", "-N", "", "-C", "c"}, "", "H: not a PEM private key\n"},
    {"import_missing", nothing, {"-i", "H", "-f", "new", "-N", "", "-C", "c"}, "", "H: No such file or directory\n"},
    {"audit_others_named",
     [](const FakeUser& u, const std::string& h) {
         key_at(u, h);
         write_file(u.work() + "/" + h + ".pub", known_public_line(KNOWN_COMMENT));
     },
     {"-a", "-w", "H", "H.pub"}, "", "(H.pub:1)\n"},
    {"audit_moduli_missing", nothing, {"-a", "--moduli", "H"}, "", "H: No such file or directory\n"},
};

class NamesShown : public testing::TestWithParam<NameCase> {};

bool acts_on_a_terminal(unsigned char byte)
{
    return (byte < 0x20 && byte != '\n') || (byte >= 0x7f && byte < 0xa0);
}

TEST_P(NamesShown, AreSpelledOutInEveryMessage)
{
    const NameCase& c = GetParam();
    FakeUser user;
    give_seed_file(user);
    c.make(user, HOSTILE);
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
        args.push_back(with(arg, HOSTILE));
    const RunResult run = run_morvik(user, args, c.input);
    const std::string shown = run.out + run.err;
    EXPECT_NE(shown.find(with(c.shown, SHOWN)), std::string::npos) << shown;
    for (const char byte : shown)
        EXPECT_FALSE(acts_on_a_terminal(static_cast<unsigned char>(byte))) << shown;
}

INSTANTIATE_TEST_SUITE_P(Messages, NamesShown, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// A name or comment is shown as text in the user's locale: under UTF-8,
// valid printable UTF-8 as it is; under the C locale (and for whatever a
// display acts on, in either) spelled out byte by byte.
TEST(Locale, ShowsTextAsTheUsersTerminalReadsIt)
{
    struct Case {
        const char* name;
        const char* utf8_shown;
        const char* c_shown;
    };
    const Case cases[] = {
        {"plain.key", "plain.key", "plain.key"},
        {"Jos\xc3\xa9 M\xc3\xbcller", "Jos\xc3\xa9 M\xc3\xbcller", "Jos\\xc3\\xa9 M\\xc3\\xbcller"},
        {"tab\there\x1b[2J", "tab\\there\\x1b[2J", "tab\\there\\x1b[2J"},
        {"rlo\xe2\x80\xaegpj", "rlo\\xe2\\x80\\xaegpj", "rlo\\xe2\\x80\\xaegpj"},
        {"bad\xff\xc3", "bad\\xff\\xc3", "bad\\xff\\xc3"},
    };
    for (const char* locale : {"C.UTF-8", "C"}) {
        FakeUser user;
        user.set_variable("LC_ALL", locale);
        for (const Case& c : cases) {
            const RunResult run = run_morvik(user, {"-l", user.work() + "/" + c.name});
            const std::string shown = std::string(locale) == "C" ? c.c_shown : c.utf8_shown;
            EXPECT_EQ(run.err, user.work() + "/" + shown + ": No such file or directory\n") << locale;
        }
        // A stored comment shows by the same rule.
        write_file(user.work() + "/k.pub", known_public_line("Jos\xc3\xa9"));
        const RunResult listed = run_morvik(user, {"-l", user.work() + "/k.pub"});
        const std::string comment = std::string(locale) == "C" ? "Jos\\xc3\\xa9" : "Jos\xc3\xa9";
        EXPECT_NE(listed.out.find(" " + comment + "\n"), std::string::npos) << listed.out;
    }
}

// The ".pub" of a comment change cannot be put in (strace makes its rename
// fail): the hint names the key quoted for the shell, and the command it
// gives, run by the shell as it stands, writes the ".pub" again.
TEST(RepairHint, IsQuotedSoTheShellRunsItAsItStands)
{
    const std::string strace = "/usr/bin/strace";
    if (!file_exists(strace))
        GTEST_SKIP() << "strace is not installed";
    FakeUser user;
    const std::string name = "my key's copy";
    const std::string key = install_known_key(user, PROTECTED, name);
    write_file(key + ".pub", "stale\n");
    // The key is put in with the first rename, the ".pub" with the second.
    const RunResult run =
        run_morvik_under(user, {strace, "-qq", "-o", "/dev/null", "-e", "trace=renameat", "-e",
                                "inject=renameat:error=EIO:when=2"},
                         {"-c", "-f", name, "-P", KNOWN_PASSPHRASE, "-C", "new comment"});
    EXPECT_EQ(run.status, 1);
    const std::string quoted = "'my key'\\''s copy'";
    const std::string hint = "morvik -e pub -f " + quoted + " -o " + quoted + ".pub";
    EXPECT_NE(run.out.find("The key file is saved; write its public key file again with: " + hint + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(read_file(key + ".pub"), "stale\n");
    // The shell runs the hint with "morvik" standing for the binary; the
    // stale ".pub" is there, so it asks before replacing it.
    const RunResult repaired =
        run_morvik_under(user, {"/bin/sh", "-c", "morvik() { \"$0\" \"$@\"; }; " + hint}, {}, "y\n");
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(read_file(key + ".pub"), known_public_line("new comment"));
}

}  // namespace
