// What keeps a key from being lost, locked or given away at the command
// level: one run at a time on a key, outputs that are never traps, inputs
// that never hang the tool, stored comments that cannot rewrite the screen,
// and the smallest keys coming back through their own export.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "tool/harness.h"
#include "tool/keys.h"

namespace {

const std::string PROTECTED = "cipher1-idea.key";

bool is_symlink(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// -c waits at its comment prompt holding the key's lock: a -p started then
// gives up after a short wait and changes nothing, and the -c, once
// answered, writes its comment under the passphrase it opened the key with.
TEST(KeyLock, SecondRunGivesUpAndNeverUndoesTheFirst)
{
    FakeUser user;
    const std::string key = install_known_key(user, PROTECTED);
    auto comment = spawn_morvik_on_pty(user, {"-c", "-f", key, "-P", KNOWN_PASSPHRASE});
    ASSERT_TRUE(comment->expect("Enter new comment: ")) << comment->screen();

    const auto started = std::chrono::steady_clock::now();
    const RunResult second = run_morvik(user, {"-p", "-f", key, "-P", KNOWN_PASSPHRASE, "-N", "second"});
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, key + " is in use by another run; try again when it is done.\n");
    EXPECT_GE(waited, std::chrono::milliseconds(1500)) << "it waits a little before giving up";

    comment->send("first\r");
    EXPECT_EQ(comment->wait().status, 0) << comment->screen();
    const LoadedKey loaded = load_key(key, KNOWN_PASSPHRASE);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.comment, "first");
    EXPECT_FALSE(load_key(key, "second").ok);
}

// Two new keys on one name: the one that saves second finds the name no
// longer as it saw it and saves nothing, so the pair on disk is one run's.
TEST(KeyLock, TwoNewKeysOnOneNameNeverMixTheirFiles)
{
    FakeUser user;
    give_seed_file(user);
    auto first = spawn_morvik_on_pty(user, {"-b", "512", "-f", "key", "-C", "first"});
    ASSERT_TRUE(first->expect("Enter passphrase (empty for no passphrase): ", 60000)) << first->screen();
    const RunResult second = run_morvik(user, {"-b", "512", "-f", "key", "-P", "", "-C", "second"});
    ASSERT_EQ(second.status, 0) << second.out;
    first->send("\r");
    ASSERT_TRUE(first->expect("Enter same passphrase again: "));
    first->send("\r");
    // Its save fails, and it asks again, now about the other run's file.
    ASSERT_TRUE(first->expect("Saving the key failed: key: changed by another program meanwhile.\n"))
        << first->screen();
    ASSERT_TRUE(first->expect("key already exists.\nOverwrite (y/n)? ")) << first->screen();
    first->send("n\r");
    EXPECT_EQ(first->wait().status, 1) << first->screen();
    const LoadedKey loaded = load_key(user.work() + "/key", "");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.comment, "second");
    EXPECT_EQ(read_file(user.work() + "/key.pub"), public_line_of(loaded));
}

struct OutputTrap {
    const char* name;
    std::vector<std::string> args;   // "KEY" stands for the key file
    std::function<bool(const FakeUser&)> make;  // false: cannot be made here
    std::string err;                 // "KEY" stands for the key file's path
    int status = 1;
};

void PrintTo(const OutputTrap& c, std::ostream* os)
{
    *os << c.name;
}

std::string fill(std::string text, const std::string& key)
{
    for (size_t at; (at = text.find("KEY")) != std::string::npos;)
        text.replace(at, 3, key);
    return text;
}

class ExportTarget : public testing::TestWithParam<OutputTrap> {};

// An export never writes through a link, never over anything but a regular
// file, and never over the key file it reads.
TEST_P(ExportTarget, IsRefusedOrReplacedNeverFollowed)
{
    const OutputTrap& c = GetParam();
    FakeUser user;
    const std::string key = install_known_key(user, PROTECTED);
    const std::string before = read_file(key);
    if (!c.make(user))
        GTEST_SKIP() << "cannot make " << c.name << " here";
    std::vector<std::string> args = c.args;
    for (std::string& arg : args)
        arg = fill(arg, key);
    const RunResult run = run_morvik(user, args, "y\n");
    EXPECT_EQ(run.err, fill(c.err, key));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(read_file(key), before) << "the key file itself is never written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportTarget,
    testing::Values(
        OutputTrap{"the_key_file_itself", {"-e", "pub", "-f", "KEY", "-o", "KEY"}, [](const FakeUser&) { return true; },
                   "Writing KEY failed: it is the file being read.\n"},
        OutputTrap{"a_hard_link_to_the_key", {"-e", "pem", "-f", "KEY", "-o", "out"},
                   [](const FakeUser& u) { return ::link((u.work() + "/key").c_str(), (u.work() + "/out").c_str()) == 0; },
                   "Writing out failed: it is the file being read.\n"},
        OutputTrap{"device_node", {"-e", "pub", "-f", "KEY", "-o", "/dev/null"}, [](const FakeUser&) { return true; },
                   "Writing /dev/null failed: not a regular file.\n"},
        OutputTrap{"fifo", {"-e", "pem", "-f", "KEY", "-o", "out"},
                   [](const FakeUser& u) { return ::mkfifo((u.work() + "/out").c_str(), 0600) == 0; },
                   "Writing out failed: not a regular file.\n"},
        OutputTrap{"directory", {"-e", "pkcs8", "-f", "KEY", "-P", "correct horse", "-N", "", "-o", "out"},
                   [](const FakeUser& u) { return ::mkdir((u.work() + "/out").c_str(), 0700) == 0; },
                   "Writing out failed: not a regular file.\n"},
        OutputTrap{"unsearchable_directory", {"-e", "pub", "-f", "KEY", "-o", "closed/out"},
                   [](const FakeUser& u) {
                       // Root searches any directory: no failure to see then.
                       return ::getuid() != 0 && ::mkdir((u.work() + "/closed").c_str(), 0) == 0;
                   },
                   "Writing closed/out failed: Permission denied.\n"},
        // A name whose status cannot be read is a failure, never "nothing there".
        OutputTrap{"directory_part_loops", {"-e", "pub", "-f", "KEY", "-o", "loop/out"},
                   [](const FakeUser& u) {
                       return ::symlink("loop2", (u.work() + "/loop").c_str()) == 0 &&
                              ::symlink("loop", (u.work() + "/loop2").c_str()) == 0;
                   },
                   "Writing loop/out failed: Too many levels of symbolic links.\n"},
        OutputTrap{"directory_part_is_a_file", {"-e", "pub", "-f", "KEY", "-o", "key/out"},
                   [](const FakeUser&) { return true; }, "Writing key/out failed: Not a directory.\n"},
        OutputTrap{"link_to_the_key", {"-e", "pub", "-f", "KEY", "-o", "out"},
                   [](const FakeUser& u) { return ::symlink("key", (u.work() + "/out").c_str()) == 0; },
                   "out already exists.\nOverwrite (y/n)? Your public key has been saved in out\n", 0}),
    [](const testing::TestParamInfo<OutputTrap>& info) { return std::string(info.param.name); });

// A link at an export's name, planted by the same user, is replaced by the
// export: what it pointed to keeps its bytes, and the export belongs to the
// user running the tool with the mode an export has.
TEST(ExportTarget, LinkAtTheNameIsReplaced)
{
    FakeUser user;
    const std::string key = install_known_key(user, PROTECTED);
    write_file(user.work() + "/victim", "keep me\n", 0644);
    ASSERT_EQ(::symlink("victim", (user.work() + "/out.pem").c_str()), 0);
    const RunResult run =
        run_morvik(user, {"-e", "pkcs8", "-f", key, "-P", KNOWN_PASSPHRASE, "-N", "", "-o", "out.pem"}, "y\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(is_symlink(user.work() + "/out.pem"));
    EXPECT_EQ(file_mode(user.work() + "/out.pem"), 0600u);
    EXPECT_EQ(read_file(user.work() + "/victim"), "keep me\n");
}

// A FIFO, a directory or a device given as a file to read is refused at
// once: nothing waits for a writer that never comes.
TEST(Inputs, ThatAreNotRegularFilesNeverHang)
{
    FakeUser user;
    give_seed_file(user);
    const std::string fifo = user.work() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    };
    const Case cases[] = {
        {{"-l", fifo}, "", fifo + " is not a regular file.\n"},
        {{"-l", user.work()}, "", user.work() + " is not a regular file.\n"},
        {{"-i", fifo, "-f", "new", "-N", "", "-C", "c"}, "", fifo + " is not a regular file.\n"},
        {{"-i", "/dev/zero", "-f", "new", "-N", "", "-C", "c"}, "", "/dev/zero is not a regular file.\n"},
        {{"-p", "-f", fifo, "-P", "x", "-N", "y"}, fifo + " is not a valid key file.\n", ""},
        {{"-e", "pub", "-f", fifo}, "", fifo + " is not a valid key file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const RunResult run = run_morvik(user, c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_FALSE(file_exists(user.work() + "/new"));
}

// A key file to change that is a symbolic link is refused: replacing the
// link would leave the file it names with its old passphrase.
TEST(Inputs, KeyFileToChangeThatIsALinkIsRefused)
{
    FakeUser user;
    const std::string key = install_known_key(user, PROTECTED);
    ASSERT_EQ(::symlink("key", (user.work() + "/alias").c_str()), 0);
    const RunResult run = run_morvik(user, {"-p", "-f", "alias", "-P", KNOWN_PASSPHRASE, "-N", "new"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "alias is a symbolic link: name the key file it points to.\n");
    EXPECT_TRUE(load_key(key, KNOWN_PASSPHRASE).ok);
    EXPECT_TRUE(is_symlink(user.work() + "/alias"));
}

// Comments are shown with their control bytes spelled out, so a comment
// cannot move the cursor or overwrite what the tool printed; printable text
// is shown as it is.
TEST(StoredComments, AreEscapedWhereverTheyAreShown)
{
    struct Case {
        std::string comment;
        std::string shown;
    };
    const Case cases[] = {
        {"alice@example.org", "alice@example.org"},
        {"back\\slash and 'quotes'", "back\\slash and 'quotes'"},
        {"\r1024 sha256:forged other@key", "\\r1024 sha256:forged other@key"},
        {"\x1b[2K\x1b[1Gfake", "\\x1b[2K\\x1b[1Gfake"},
        {"tab\there", "tab\\there"},
        {"caf\xc3\xa9 \x7f\x9b", "caf\\xc3\\xa9 \\x7f\\x9b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        FakeUser user;
        const std::string key = user.work() + "/key";
        save_known_key(key, KNOWN_PASSPHRASE, nullptr, c.comment.c_str());
        write_file(key + ".pub", known_public_line(c.comment));
        const RunResult listed = run_morvik(user, {"-l", "-f", key, "-f", key + ".pub"});
        EXPECT_EQ(listed.status, 0);
        const std::string line = listed.out.substr(0, listed.out.find('\n') + 1);
        EXPECT_EQ(line.substr(line.find(' ', 5) + 1), c.shown + "\n");
        EXPECT_EQ(listed.out, line + line);
        const RunResult changed = run_morvik(user, {"-p", "-f", key, "-P", KNOWN_PASSPHRASE, "-N", "x"});
        EXPECT_EQ(changed.out.substr(0, changed.out.find('\n') + 1), "Key has comment '" + c.shown + "'\n");
        const RunResult commented = run_morvik(user, {"-c", "-f", key, "-P", "x", "-C", "plain"});
        EXPECT_EQ(commented.out.substr(0, commented.out.find('\n') + 1), "Key now has comment '" + c.shown + "'\n");
    }
}

// A -b 512 key may have a 511-bit modulus; it comes back through its own
// PKCS#8 export.
TEST(SmallestKeys, RoundTripThroughPkcs8)
{
    FakeUser user;
    give_seed_file(user);
    bool seen_511 = false;
    for (int attempt = 0; attempt < 40 && !seen_511; ++attempt) {
        const std::string name = "key" + std::to_string(attempt);
        ASSERT_EQ(run_morvik(user, {"-b", "512", "-f", name, "-P", "", "-C", "c", "--quiet"}).status, 0);
        const RunResult listed = run_morvik(user, {"-l", "-f", name});
        if (listed.out.rfind("511 ", 0) != 0)
            continue;
        seen_511 = true;
        ASSERT_EQ(run_morvik(user, {"-e", "pkcs8", "-f", name, "-N", "", "-o", name + ".p8"}).status, 0);
        const RunResult back = run_morvik(user, {"-i", name + ".p8", "-f", name + ".back", "-N", "", "-C", "c"});
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(load_key(user.work() + "/" + name + ".back", "").n, load_key(user.work() + "/" + name, "").n);
    }
    EXPECT_TRUE(seen_511) << "no 511-bit modulus in 40 keys";
}

}  // namespace
