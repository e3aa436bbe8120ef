// A new passphrase is one the prompt can take back, through the real binary:
// a control character in it is refused from the command line and from every
// source, for every command that makes a key file passphrase, before
// anything is generated or written; a source of white space alone or a file
// the kernel makes gives none; a current passphrase is taken as it is; and a
// passphrase set from a source opens the key when typed at the prompt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "tool/harness.h"
#include "tool/keys.h"

namespace {

const std::string PROTECTED = "cipher1-idea.key";
const std::string STRONG = "correct horse battery staple";

// A command that makes a key file passphrase, with GIVEN standing for the
// arguments that give it.
struct Maker {
    const char* name;
    std::vector<std::string> args;
    bool talks_on_stdout;  // the classic commands' messages go to standard output
};

const Maker MAKERS[] = {
    {"p", {"-p", "-f", "key", "-P", KNOWN_PASSPHRASE, "GIVEN"}, true},
    {"new_key", {"-b", "512", "-f", "new", "-C", "c", "GIVEN"}, true},
    {"import", {"-i", "src.pem", "-f", "new", "-C", "c", "GIVEN"}, false},
};

// How a passphrase text reaches the command.
struct Giver {
    const char* name;
    std::function<std::vector<std::string>(FakeUser&, const std::string&)> give;
};

const Giver GIVERS[] = {
    {"N", [](FakeUser&, const std::string& text) { return std::vector<std::string>{"-N", text}; }},
    {"pass", [](FakeUser&, const std::string& text) { return std::vector<std::string>{"--passout", "pass:" + text}; }},
    {"env", [](FakeUser& user, const std::string& text) {
         user.set_variable("MORVIK_NEW_PASSPHRASE", text);
         return std::vector<std::string>{"--passout", "env:MORVIK_NEW_PASSPHRASE"};
     }},
    {"file", [](FakeUser& user, const std::string& text) {
         write_file(user.work() + "/new.pass", text + "\nsecond line\n", 0600);
         return std::vector<std::string>{"--passout", "file:new.pass"};
     }},
};

std::vector<std::string> with_given(const std::vector<std::string>& args, const std::vector<std::string>& given)
{
    std::vector<std::string> all;
    for (const std::string& arg : args) {
        if (arg == "GIVEN")
            all.insert(all.end(), given.begin(), given.end());
        else
            all.push_back(arg);
    }
    return all;
}

const std::string& unencrypted_pem()
{
    static const std::string pem = run_peer("openssl genrsa 512 2>/dev/null").out;
    return pem;
}

// A user with the protected key, a PEM to import and a seed file.
struct Scene {
    FakeUser user;
    std::string key;
    std::string key_before;
    std::string seed_before;

    Scene()
    {
        give_seed_file(user);
        key = install_known_key(user, PROTECTED);
        write_file(user.work() + "/src.pem", unencrypted_pem(), 0600);
        key_before = read_file(key);
        seed_before = read_file(user.home() + "/zef/random.bin");
    }

    // Nothing was made, changed or generated.
    void expect_untouched(const RunResult& run) const
    {
        EXPECT_EQ(read_file(key), key_before);
        EXPECT_FALSE(file_exists(user.work() + "/new"));
        EXPECT_FALSE(file_exists(user.work() + "/new.pub"));
        EXPECT_EQ(read_file(user.home() + "/zef/random.bin"), seed_before);
        EXPECT_EQ(run.out.find("Initializing"), std::string::npos);
    }
};

struct ControlCharacter {
    std::string bytes;
    std::string named;
};

// The prompt's editing keys, a tab (which the terminal may take) and a C1
// control as UTF-8 spells it.
const ControlCharacter CONTROLS[] = {
    {"\x7f", "0x7f"}, {"\x08", "0x08"}, {"\x15", "0x15"}, {"\x1b", "0x1b"}, {"\t", "0x09"}, {"\xc2\x85", "U+0085"},
};

TEST(NewPassphrase, ControlCharacterIsRefusedFromEverySourceBeforeAnyWork)
{
    for (const Maker& maker : MAKERS) {
        for (const Giver& giver : GIVERS) {
            for (const ControlCharacter& control : CONTROLS) {
                SCOPED_TRACE(std::string(maker.name) + " " + giver.name + " " + control.named);
                Scene scene;
                const std::vector<std::string> given = giver.give(scene.user, "pass" + control.bytes + "word");
                const RunResult run = run_morvik(scene.user, with_given(maker.args, given));
                const std::string message = "The new passphrase holds a control character (" + control.named +
                                            ") that the prompt cannot read.\n";
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(maker.talks_on_stdout ? run.out : run.err, message);
                EXPECT_EQ(maker.talks_on_stdout ? run.err : run.out, "");
                scene.expect_untouched(run);
            }
        }
    }
}

// A source whose new passphrase is white space alone, or one that names a
// file the kernel makes, gives none: refused on standard error, nothing done.
TEST(NewPassphrase, BlankOrKernelMadeSourceIsRefused)
{
    struct Case {
        const char* name;
        std::string source;
        std::function<void(FakeUser&)> prepare;
        std::function<void(const FakeUser&)> in_child;
        std::string input;
        std::string message;
    };
    const auto blank = [](const std::string& source) {
        return "The passphrase from " + source +
               " is only white space; to use no passphrase, say so with pass: or -N ''.\n";
    };
    const Case cases[] = {
        {"env_space", "env:MORVIK_BLANK", [](FakeUser& u) { u.set_variable("MORVIK_BLANK", " "); }, nullptr, "",
         blank("env:MORVIK_BLANK")},
        {"file_tab", "file:blank", [](FakeUser& u) { write_file(u.work() + "/blank", "\t\nsecond\n", 0600); },
         nullptr, "", blank("file:blank")},
        {"fd_spaces", "fd:7", [](FakeUser& u) { write_file(u.work() + "/blank", "  \r\n", 0600); },
         [](const FakeUser& u) { ::dup2(::open((u.work() + "/blank").c_str(), O_RDONLY), 7); }, "", blank("fd:7")},
        {"stdin_space", "stdin", nullptr, nullptr, " \nmore\n", blank("stdin")},
        {"proc_status", "file:/proc/self/status", nullptr, nullptr, "",
         "Could not read the passphrase from /proc/self/status: it is on procfs, whose files the kernel makes as "
         "they are read.\n"},
    };
    for (const Maker& maker : MAKERS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(maker.name) + " " + c.name);
            Scene scene;
            if (c.prepare)
                c.prepare(scene.user);
            const RunResult run = run_morvik(scene.user, with_given(maker.args, {"--passout", c.source}), c.input, "",
                                             [&] {
                                                 if (c.in_child)
                                                     c.in_child(scene.user);
                                             });
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, c.message);
            EXPECT_EQ(run.out, "");
            scene.expect_untouched(run);
        }
    }
}

// A key made before under a passphrase the prompt cannot take back still
// opens from -P and from every --passin source, and white space given in so
// many words (-N ' ') is a new passphrase like any other.
TEST(NewPassphrase, CurrentPassphraseIsTakenAsItIs)
{
    struct Case {
        const char* name;
        std::string passphrase;  // of the key made before
        std::vector<std::string> args;
        std::function<void(FakeUser&)> prepare;
    };
    const std::string with_del = "old\x7fkey";
    const Case cases[] = {
        {"p_option", with_del, {"-p", "-f", "key", "-P", with_del, "-N", STRONG}, nullptr},
        {"c_passin_pass", with_del, {"-c", "-f", "key", "--passin", "pass:" + with_del, "-C", "x"}, nullptr},
        {"p_passin_env", with_del, {"-p", "-f", "key", "--passin", "env:MORVIK_OLD", "-N", STRONG},
         [&](FakeUser& u) { u.set_variable("MORVIK_OLD", with_del); }},
        {"c_passin_file_space", " ", {"-c", "-f", "key", "--passin", "file:old.pass", "-C", "x"},
         [](FakeUser& u) { write_file(u.work() + "/old.pass", " \n", 0600); }},
        {"p_to_a_space", KNOWN_PASSPHRASE, {"-p", "-f", "key", "-P", KNOWN_PASSPHRASE, "-N", " "}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUser user;
        const std::string key = user.work() + "/key";
        save_known_key(key, c.passphrase);
        if (c.prepare)
            c.prepare(user);
        const RunResult run = run_morvik(user, c.args);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        if (c.args[0] == "-c")
            EXPECT_EQ(load_key(key, c.passphrase).comment, "x");
        else
            EXPECT_TRUE(load_key(key, c.args.back()).ok);
    }
}

// What a source sets is what the prompt reads back: letters beyond ASCII
// (UTF-8 with the byte 0x85 inside a letter, Latin-1 bytes) are no controls.
TEST(NewPassphrase, SetFromASourceOpensWhenTypedAtThePrompt)
{
    for (const std::string& passphrase : {"p\xc3\xa4ss w\xc3\xb6rd \xc4\x85 " + STRONG, "\xe9t\xe9 \xe0 " + STRONG}) {
        SCOPED_TRACE(passphrase);
        FakeUser user;
        const std::string key = install_known_key(user, PROTECTED);
        write_file(user.work() + "/new.pass", passphrase + "\n", 0600);
        const RunResult set = run_morvik(user, {"-p", "-f", "key", "-P", KNOWN_PASSPHRASE, "--passout", "file:new.pass"});
        ASSERT_EQ(set.status, 0) << set.out << set.err;

        auto child = spawn_morvik_on_pty(user, {"-c", "-f", "key", "-C", "typed back"});
        ASSERT_TRUE(child->expect("Enter passphrase: ")) << child->screen();
        child->send(passphrase + "\r");
        const RunResult run = child->wait();
        EXPECT_EQ(run.status, 0) << child->screen();
        EXPECT_EQ(load_key(key, passphrase).comment, "typed back");
    }
}

// A typed new passphrase passes the same rule: the new key command asks
// again, as after a mismatch; -p ends, as after a mismatch.
TEST(NewPassphrase, TypedControlCharacterIsTakenAsAMismatchIs)
{
    const std::string refused =
        "The new passphrase holds a control character (0x01) that the prompt cannot read.\n";
    {
        SCOPED_TRACE("new key");
        FakeUser user;
        give_seed_file(user);
        auto child = spawn_morvik_on_pty(user, {"-b", "512", "-f", "new", "-C", "c"});
        for (const std::string& typed : {std::string("ab\x01" "cd"), STRONG}) {
            ASSERT_TRUE(child->expect("Enter passphrase (empty for no passphrase): ")) << child->screen();
            child->send(typed + "\r");
            ASSERT_TRUE(child->expect("Enter same passphrase again: ")) << child->screen();
            child->send(typed + "\r");
        }
        const RunResult run = child->wait();
        EXPECT_EQ(run.status, 0) << child->screen();
        EXPECT_NE(child->screen().find(refused), std::string::npos) << child->screen();
        EXPECT_TRUE(load_key(user.work() + "/new", STRONG).ok);
    }
    {
        SCOPED_TRACE("-p");
        FakeUser user;
        const std::string key = install_known_key(user, PROTECTED);
        const std::string before = read_file(key);
        auto child = spawn_morvik_on_pty(user, {"-p", "-f", "key", "-P", KNOWN_PASSPHRASE});
        ASSERT_TRUE(child->expect("Enter new passphrase (empty for no passphrase): ")) << child->screen();
        child->send("ab\x01" "cd\r");
        ASSERT_TRUE(child->expect("Enter same passphrase again: ")) << child->screen();
        child->send("ab\x01" "cd\r");
        const RunResult run = child->wait();
        EXPECT_EQ(run.status, 1) << child->screen();
        EXPECT_NE(child->screen().find(refused), std::string::npos) << child->screen();
        EXPECT_EQ(read_file(key), before);
    }
}

}  // namespace
