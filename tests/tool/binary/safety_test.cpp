// What keeps a key from being lost, locked or given away at the command
// level: one run at a time on a key, a key kept under a free name rather
// than lost for a busy one, nothing of ours left beside a key, nothing
// another user plants beside it taking effect, hard links refused for a
// change, outputs that are never traps, inputs that never hang the tool,
// stored comments that cannot rewrite the screen, and the smallest keys
// coming back through their own export.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "common/file_setup.h"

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

// Holds the lock of a key file, as another run changing it would, until it
// ends.
class KeyHeld {
public:
    explicit KeyHeld(const std::string& key) : fd_(::open(key.c_str(), O_RDONLY | O_CLOEXEC))
    {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    ~KeyHeld() { ::close(fd_); }
    KeyHeld(const KeyHeld&) = delete;
    KeyHeld& operator=(const KeyHeld&) = delete;

private:
    int fd_;
};

// Whether a pair on disk is one key's: the ".pub" is the key file's public line.
bool pair_is_whole(const std::string& key, const std::string& passphrase)
{
    const LoadedKey loaded = load_key(key, passphrase);
    return loaded.ok && read_file(key + ".pub") == public_line_of(loaded);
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

// A new key with -f whose name another run holds for all of the wait is
// not thrown away: it goes to the first free NAME.N (NAME.1 is taken here),
// the run says so and ends with status 1; the held key is left as it was.
TEST(BusyName, NewKeyWithAFileNameIsKeptUnderAFreeName)
{
    FakeUser user;
    give_seed_file(user);
    const std::string key = install_known_key(user, PROTECTED);
    write_file(key + ".1.pub", "someone's public key\n");
    const std::string before = read_file(key);
    RunResult run;
    {
        const KeyHeld other_run(key);
        run = run_morvik(user, {"-b", "512", "-f", "key", "-P", "", "-C", "kept"}, "y\n");
    }
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("key already exists.\nOverwrite (y/n)? "
                           "key is in use by another run; the new key was saved in key.2 instead.\n"
                           "Your identification has been saved in key.2.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(read_file(key), before);
    EXPECT_EQ(read_file(key + ".1.pub"), "someone's public key\n");
    EXPECT_FALSE(file_exists(key + ".1"));
    EXPECT_TRUE(pair_is_whole(key + ".2", ""));
    EXPECT_EQ(load_key(key + ".2", "").comment, "kept");
}

// At the prompt, a busy name is said to be busy and the name asked again.
TEST(BusyName, NewKeyAtThePromptAsksForTheNameAgain)
{
    FakeUser user;
    give_seed_file(user);
    const std::string key = install_known_key(user, PROTECTED);
    RunResult run;
    {
        const KeyHeld other_run(key);
        run = run_morvik(user, {"-b", "512", "-P", "", "-C", "asked"}, key + "\ny\nother\n");
    }
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string prompt = "Enter file in which to save the key ($HOME/zef/identity): ";
    EXPECT_NE(run.out.find(prompt + key + " already exists.\nOverwrite (y/n)? " + key +
                           " is in use by another run; try again when it is done.\n" + prompt +
                           "Your identification has been saved in other.\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(pair_is_whole(user.work() + "/other", ""));
    EXPECT_TRUE(load_key(key, KNOWN_PASSPHRASE).ok);
}

// New keys started together on one name with nothing to ask: whichever way
// they meet (one after the other, one while another holds the name, two
// racing for a free name), every key saved is whole, each file of a pair
// from one run, and a run says where its key went or that it saved none.
TEST(BusyName, NewKeysStartedTogetherNeverMixTheirPairs)
{
    FakeUser user;
    give_seed_file(user);
    constexpr int RUNS = 4;
    std::vector<std::future<RunResult>> runs;
    for (int i = 0; i < RUNS; i++)
        runs.push_back(std::async(std::launch::async, [&user, i] {
            return run_morvik(user, {"-b", "512", "-f", "key", "-P", "", "-C", "run" + std::to_string(i), "--quiet"},
                              "n\n");
        }));
    int saved = 0;
    for (auto& run : runs) {
        const RunResult result = run.get();
        const bool refused = result.out.find("Overwrite (y/n)? ") != std::string::npos && result.status == 1;
        const bool elsewhere = result.out.find("new key was saved in key.") != std::string::npos;
        EXPECT_TRUE(result.status == 0 || refused || elsewhere) << result.out << result.err;
        saved += result.status == 0 || elsewhere ? 1 : 0;
    }
    int pairs = 0;
    for (const std::string& name : directory_entries(user.work())) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pub") == 0)
            continue;
        SCOPED_TRACE(name);
        EXPECT_TRUE(name == "key" || name.rfind("key.", 0) == 0);
        EXPECT_TRUE(pair_is_whole(user.work() + "/" + name, ""));
        pairs++;
    }
    EXPECT_EQ(pairs, saved);
    EXPECT_GE(pairs, 1);
}

// A key file with other names: a change would leave the old passphrase or
// comment under them (the rename reaches this name only), so -p and -c
// refuse before asking anything, and nothing changes under any name.
TEST(HardLinks, KeyFileWithOtherNamesIsNotChanged)
{
    FakeUser user;
    const std::string key = install_known_key(user, PROTECTED);
    write_file(key + ".pub", known_public_line(KNOWN_COMMENT));
    ASSERT_EQ(::mkdir((user.work() + "/bak").c_str(), 0700), 0);
    ASSERT_EQ(::link(key.c_str(), (user.work() + "/bak/key").c_str()), 0);
    const std::string before = read_file(key);
    const std::string message =
        "key has other names (hard links), which would keep the key as it is now; remove the other names, or copy "
        "the key to a file of its own, and try again.\n";
    const std::vector<std::vector<std::string>> commands = {
        {"-p", "-f", "key", "-P", KNOWN_PASSPHRASE, "-N", "new"},
        {"-p", "-f", "key"},
        {"-c", "-f", "key", "-P", KNOWN_PASSPHRASE, "-C", "new"},
        {"-c", "-f", "key"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + std::to_string(args.size()));
        const RunResult run = run_morvik(user, args, KNOWN_PASSPHRASE + "\nnew\nnew\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, message);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(key), before);
        EXPECT_EQ(read_file(user.work() + "/bak/key"), before);
        EXPECT_EQ(read_file(key + ".pub"), known_public_line(KNOWN_COMMENT));
        EXPECT_EQ(directory_entries(user.work()), (std::vector<std::string>{"bak", "key", "key.pub"}));
    }
    // Once the other name is gone, the change goes ahead.
    ASSERT_EQ(::unlink((user.work() + "/bak/key").c_str()), 0);
    EXPECT_EQ(run_morvik(user, commands[0]).status, 0);
    EXPECT_TRUE(load_key(key, "new").ok);
}

// After each command, finished or failed, the key's directory holds the
// key and its ".pub" (and the files the test put there), nothing else of
// ours: no lock file, no temporary file.
TEST(NothingLeftBeside, AKeyAfterAnyCommand)
{
    FakeUser user;
    give_seed_file(user);
    const std::string pem = run_peer("openssl genrsa 1024 2>/dev/null").out;
    write_file(user.work() + "/src.pem", pem);
    write_file(user.work() + "/out.pem", "old export\n");
    struct Step {
        std::vector<std::string> args;
        std::string input;
        int status;
    };
    const Step steps[] = {
        {{"-b", "512", "-f", "key", "-P", "one", "-C", "c"}, "", 0},
        {{"-p", "-f", "key", "-P", "one", "-N", "two"}, "", 0},
        {{"-c", "-f", "key", "-P", "two", "-C", "d"}, "", 0},
        {{"-c", "-f", "key", "-P", "wrong", "-C", "e"}, "", 1},
        {{"-e", "pkcs8", "-f", "key", "-P", "two", "-N", "", "-o", "out.pem"}, "y\n", 0},
        {{"-e", "pub", "-f", "key", "-o", "out.pem"}, "y\n", 0},
        {{"-i", "src.pem", "-f", "key", "-N", "", "-C", "i"}, "y\n", 0},
        {{"-b", "512", "-f", "key", "-P", "", "-C", "c"}, "n\n", 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args[0] + " " + step.args[1]);
        const RunResult run = run_morvik(user, step.args, step.input);
        EXPECT_EQ(run.status, step.status) << run.out << run.err;
        EXPECT_EQ(directory_entries(user.work()), (std::vector<std::string>{"key", "key.pub", "out.pem", "src.pem"}))
            << "after " << step.args[0];
        EXPECT_EQ(directory_entries(user.home() + "/zef"), std::vector<std::string>{"random.bin"});
    }
}

// Another user's doing in a shared sticky directory (such as /tmp) takes
// no effect on the owner's runs: lock files of every kind where earlier
// versions kept theirs (one held locked for good), and a file of our
// temporary pattern, are never looked at or waited for and stay as they
// are; a ".pub" of theirs at the key's ".pub" name is refused before a key
// is made or anything is asked.
class Planter {
public:
    static constexpr uid_t UID = 54321;  // a user no system has

    // Runs plant as that user in a child, which stays (holding what it
    // locked) until the Planter ends. False when it could not.
    bool start(const std::function<bool()>& plant)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0)
            return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            const bool done = ::setgid(UID) == 0 && ::setuid(UID) == 0 && plant();
            char ignored;
            ::_exit(::write(ready[1], done ? "y" : "n", 1) == 1 && ::read(release_[0], &ignored, 1) >= 0 ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char done = 'n';
        const bool told = ::read(ready[0], &done, 1) == 1;
        ::close(ready[0]);
        return told && done == 'y';
    }
    ~Planter()
    {
        if (pid_ > 0) {
            ::close(release_[1]);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
};

// work/shared, sticky and open to all as /tmp is, reachable by the planter.
std::string make_shared_directory(const FakeUser& user)
{
    const std::string shared = user.work() + "/shared";
    EXPECT_EQ(::mkdir(shared.c_str(), 0777), 0);
    EXPECT_EQ(::chmod(shared.c_str(), 01777), 0);
    EXPECT_EQ(::chmod(user.work().c_str(), 0755), 0);
    EXPECT_EQ(::chmod((user.work() + "/..").c_str(), 0755), 0);
    return shared;
}

std::string describe(const std::string& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return "absent";
    return std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + " " +
           (S_ISREG(info.st_mode) ? read_file(path) : "");
}

TEST(SharedDirectory, NothingAnotherUserPlantsTakesEffect)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    FakeUser user;
    give_seed_file(user);
    const std::string shared = make_shared_directory(user);
    const std::string key = install_known_key(user, PROTECTED, "shared/k");
    write_file(key + ".pub", known_public_line(KNOWN_COMMENT));
    const std::vector<std::string> planted = {".k.lock", ".k.pub.lock", ".n.lock", ".k.morvik-AAAAAA",
                                              ".n.morvik-BBBBBB", ".k.pub.morvik-CCCCCC"};
    Planter planter;
    ASSERT_TRUE(planter.start([&shared] {
        const std::string at = shared + "/";
        const int held = ::open((at + ".k.lock").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        return held >= 0 && ::flock(held, LOCK_EX) == 0 && ::symlink("k", (at + ".k.pub.lock").c_str()) == 0 &&
               ::mkfifo((at + ".n.lock").c_str(), 0600) == 0 &&
               ::close(::open((at + ".k.morvik-AAAAAA").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)) == 0 &&
               ::mkdir((at + ".n.morvik-BBBBBB").c_str(), 0700) == 0 &&
               ::symlink("k", (at + ".k.pub.morvik-CCCCCC").c_str()) == 0;
    }));
    std::vector<std::string> before;
    for (const std::string& name : planted)
        before.push_back(describe(shared + "/" + name));

    struct Step {
        std::vector<std::string> args;
        std::string input;
        bool quick;  // no key to make: a wait for a lock would show
    };
    const Step steps[] = {
        {{"-p", "-f", "shared/k", "-P", KNOWN_PASSPHRASE, "-N", "two"}, "", true},
        {{"-c", "-f", "shared/k", "-P", "two", "-C", "changed"}, "", true},
        {{"-b", "512", "-f", "shared/n", "-P", "", "-C", "n"}, "", false},
        {{"-b", "512", "-f", "shared/k", "-P", "", "-C", "over"}, "y\n", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args[0] + " " + step.args[step.args.size() - 1]);
        const auto started = std::chrono::steady_clock::now();
        const RunResult run = run_morvik(user, step.args, step.input);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        if (step.quick) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500)) << "it waited";
        }
    }
    EXPECT_TRUE(pair_is_whole(key, ""));
    EXPECT_TRUE(pair_is_whole(shared + "/n", ""));
    for (size_t i = 0; i < planted.size(); i++)
        EXPECT_EQ(describe(shared + "/" + planted[i]), before[i]) << planted[i];
}

TEST(SharedDirectory, AnotherUsersPubIsRefusedBeforeAKeyIsMade)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    FakeUser user;
    give_seed_file(user);
    const std::string shared = make_shared_directory(user);
    const std::string key = install_known_key(user, PROTECTED, "shared/k");
    write_file(user.work() + "/src.pem", run_peer("openssl genrsa 1024 2>/dev/null").out);
    Planter planter;
    ASSERT_TRUE(planter.start([&shared] {
        return ::close(::open((shared + "/k.pub").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)) == 0 &&
               ::symlink("k", (shared + "/n.pub").c_str()) == 0;
    }));
    const std::string key_before = read_file(key);
    const std::string refused_k = "Saving the key failed: shared/k.pub: it belongs to another user.\n";
    const std::string refused_n = "Saving the key failed: shared/n.pub: it belongs to another user.\n";

    // A new key named on the command line: refused before it is made.
    RunResult run = run_morvik(user, {"-b", "512", "-f", "shared/n", "-P", "", "-C", "c"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, refused_n);
    // -c: before the passphrase is asked.
    run = run_morvik(user, {"-c", "-f", "shared/k"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, refused_k);
    // -i: before the key to import is even read.
    run = run_morvik(user, {"-i", "src.pem", "-f", "shared/k", "-N", "", "-C", "c"}, "y\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, refused_k);
    // A name typed at the prompt: refused, and asked again.
    run = run_morvik(user, {"-b", "512", "-P", "", "-C", "c"}, "shared/n\nmine\n");
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string prompt = "Enter file in which to save the key ($HOME/zef/identity): ";
    EXPECT_NE(run.out.find(prompt + refused_n + prompt + "Your identification has been saved in mine.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(read_file(key), key_before);
    EXPECT_FALSE(file_exists(shared + "/n"));
    EXPECT_EQ(directory_entries(shared), (std::vector<std::string>{"k", "k.pub", "n.pub"}));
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
                   "KEY: it is the file being read\n"},
        OutputTrap{"a_hard_link_to_the_key", {"-e", "pem", "-f", "KEY", "-o", "out"},
                   [](const FakeUser& u) { return ::link((u.work() + "/key").c_str(), (u.work() + "/out").c_str()) == 0; },
                   "out: it is the file being read\n"},
        OutputTrap{"device_node", {"-e", "pub", "-f", "KEY", "-o", "/dev/null"}, [](const FakeUser&) { return true; },
                   "/dev/null: not a regular file\n"},
        OutputTrap{"fifo", {"-e", "pem", "-f", "KEY", "-o", "out"},
                   [](const FakeUser& u) { return ::mkfifo((u.work() + "/out").c_str(), 0600) == 0; },
                   "out: not a regular file\n"},
        OutputTrap{"directory", {"-e", "pkcs8", "-f", "KEY", "-P", "correct horse", "-N", "", "-o", "out"},
                   [](const FakeUser& u) { return ::mkdir((u.work() + "/out").c_str(), 0700) == 0; },
                   "out: not a regular file\n"},
        OutputTrap{"unsearchable_directory", {"-e", "pub", "-f", "KEY", "-o", "closed/out"},
                   [](const FakeUser& u) {
                       // Root searches any directory: no failure to see then.
                       return ::getuid() != 0 && ::mkdir((u.work() + "/closed").c_str(), 0) == 0;
                   },
                   "closed/out: Permission denied\n"},
        // A name whose status cannot be read is a failure, never "nothing there".
        OutputTrap{"directory_part_loops", {"-e", "pub", "-f", "KEY", "-o", "loop/out"},
                   [](const FakeUser& u) {
                       return ::symlink("loop2", (u.work() + "/loop").c_str()) == 0 &&
                              ::symlink("loop", (u.work() + "/loop2").c_str()) == 0;
                   },
                   "loop/out: Too many levels of symbolic links\n"},
        OutputTrap{"directory_part_is_a_file", {"-e", "pub", "-f", "KEY", "-o", "key/out"},
                   [](const FakeUser&) { return true; }, "key/out: Not a directory\n"},
        // A link to a device or FIFO is the way to one: neither followed nor replaced.
        OutputTrap{"link_to_a_device", {"-e", "pub", "-f", "KEY", "-o", "out"},
                   [](const FakeUser& u) { return ::symlink("/dev/null", (u.work() + "/out").c_str()) == 0; },
                   "out: not a regular file\n"},
        OutputTrap{"link_to_a_fifo", {"-e", "pkcs8", "-f", "KEY", "-P", "correct horse", "-N", "", "-o", "out"},
                   [](const FakeUser& u) {
                       return ::mkfifo((u.work() + "/fifo").c_str(), 0600) == 0 &&
                              ::symlink("fifo", (u.work() + "/out").c_str()) == 0;
                   },
                   "out: not a regular file\n"},
        OutputTrap{"in_dev", {"-e", "pub", "-f", "KEY", "-o", "/dev/morvik-test-never-made"},
                   [](const FakeUser&) { return true; },
                   "/dev/morvik-test-never-made: files under /dev are never replaced\n"},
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

// A FIFO with no writer reads as empty at once, a directory or a device
// given as a file to read is refused: nothing waits for a writer that
// never comes.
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
        {{"-l", fifo}, "", fifo + ": not a key file\n"},
        {{"-l", "/dev/zero"}, "", "/dev/zero: a device, not a file or a pipe\n"},
        {{"-i", user.work(), "-f", "new", "-N", "", "-C", "c"}, "", user.work() + ": a directory\n"},
        {{"-i", fifo, "-f", "new", "-N", "", "-C", "c"}, "", fifo + ": not a PEM private key\n"},
        {{"-i", "/dev/zero", "-f", "new", "-N", "", "-C", "c"}, "", "/dev/zero: a device, not a file or a pipe\n"},
        {{"-p", "-f", fifo, "-P", "x", "-N", "y"}, fifo + " is not a valid key file.\n", ""},
        {{"-e", "pub", "-f", fifo}, "", fifo + ": not a key file\n"},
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
