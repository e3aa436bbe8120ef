// Saving under failures the file system really gives, made by a preloaded
// library (tests/common/call_faults.cpp): a link or a rename that cannot be
// made (no space, a quota, a link count, an I/O error), and locks that the
// file system does not give. And writers of one key's ".pub" racing each
// other.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "tool/harness.h"
#include "tool/keys.h"

namespace {

const std::string OLD_PUB_LINE = known_public_line(KNOWN_COMMENT);

// A work directory with the known key (no passphrase) at "key", its ".pub",
// and a PEM key to import; the runs preload the fault library with rules.
struct PairScene {
    FakeUser user;
    std::string key;
    std::string pub;
    std::string old_key;

    explicit PairScene(const std::string& rules)
    {
        give_seed_file(user);
        key = install_known_key(user, "cipher0-none.key");
        pub = key + ".pub";
        write_file(pub, OLD_PUB_LINE);
        old_key = read_file(key);
        write_file(user.work() + "/src.pem", pem());
        user.add_preload(MORVIK_CALL_FAULTS);
        user.set_variable("CALL_FAULTS", rules);
    }

    static std::string pem()
    {
        static const std::string made = run_peer("openssl genrsa 1024 2>/dev/null").out;
        return made;
    }

    bool old_pair() const { return read_file(key) == old_key && read_file(pub) == OLD_PUB_LINE; }
    bool new_key_old_pub() const { return read_file(key) != old_key && read_file(pub) == OLD_PUB_LINE; }
    bool new_pair() const
    {
        const LoadedKey loaded = load_key(key, "");
        return loaded.ok && loaded.comment == "new" && read_file(pub) == public_line_of(loaded);
    }
    // Nothing of ours is left beside the files.
    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(user.work()))
            names.insert(entry.path().filename().string());
        return names;
    }
};

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

const std::set<std::string> SCENE_FILES = {"key", "key.pub", "src.pem"};

struct PairCommand {
    const char* name;
    std::vector<std::string> args;
    std::string input;
};

const std::vector<PairCommand> PAIR_COMMANDS = {
    {"new_key", {"-b", "512", "-f", "key", "-N", "", "-C", "new"}, "y\n"},
    {"import", {"-i", "src.pem", "-f", "key", "-N", "", "-C", "new"}, "y\n"},
    {"change_comment", {"-c", "-f", "key", "-C", "new"}, ""},
};

enum class Leaves { old_pair, new_key_old_pub };

struct PairFault {
    const char* name;
    std::string rule;
    Leaves leaves;
    std::string said;  // a line the run prints
};

// Every name of a pair that cannot be made in turn: before the renames the
// old pair stays; only the ".pub"'s own rename, the last step, splits it,
// and the run then says how to write the ".pub" again.
const std::vector<PairFault> PAIR_FAULTS = {
    {"key_link_no_space", "linkat:.key.morvik-*:" + std::to_string(ENOSPC), Leaves::old_pair,
     "Saving the key failed: key: No space left on device.\n"},
    {"pub_link_link_count", "linkat:.key.pub.morvik-*:" + std::to_string(EMLINK), Leaves::old_pair,
     "Saving the key failed: key.pub: Too many links.\n"},
    {"pub_link_quota", "linkat:.key.pub.morvik-*:" + std::to_string(EDQUOT), Leaves::old_pair,
     "Saving the key failed: key.pub: Disk quota exceeded.\n"},
    {"key_rename", "renameat:key:" + std::to_string(EIO), Leaves::old_pair,
     "Saving the key failed: key: Input/output error.\n"},
    {"pub_rename", "renameat:key.pub:" + std::to_string(EIO), Leaves::new_key_old_pub,
     "The key file is saved; write its public key file again with: morvik -e pub -f key -o key.pub\n"},
};

TEST(PairCommitFailures, LeaveTheOldPairUnlessTheLastRenameFails)
{
    for (const PairCommand& command : PAIR_COMMANDS) {
        for (const PairFault& fault : PAIR_FAULTS) {
            SCOPED_TRACE(std::string(command.name) + " " + fault.name);
            const PairScene scene(fault.rule);
            const RunResult run = run_morvik(scene.user, command.args, command.input);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE((run.out + run.err).find(fault.said), std::string::npos) << run.out << run.err;
            EXPECT_TRUE(fault.leaves == Leaves::old_pair ? scene.old_pair() : scene.new_key_old_pub());
            EXPECT_EQ(scene.entries(), SCENE_FILES);
        }
    }
}

// The writers of one file: -p (the key alone) and an export over a ".pub".
TEST(PairCommitFailures, SingleFilesStayAsTheyWere)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string rule;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"passphrase_link", {"-p", "-f", "key", "-N", "new pass"}, "linkat:.key.morvik-*:" + std::to_string(ENOSPC),
         "Saving the key failed: key: No space left on device.\n"},
        {"passphrase_rename", {"-p", "-f", "key", "-N", "new pass"}, "renameat:key:" + std::to_string(EIO),
         "Saving the key failed: key: Input/output error.\n"},
        {"export_link", {"-e", "pub", "-f", "key", "-o", "key.pub"},
         "linkat:.key.pub.morvik-*:" + std::to_string(EMLINK), "key.pub: Too many links\n"},
        {"export_rename", {"-e", "pub", "-f", "key", "-o", "key.pub"}, "renameat:key.pub:" + std::to_string(EIO),
         "key.pub: Input/output error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PairScene scene(c.rule);
        write_file(scene.pub, "an old line\n");
        const RunResult run = run_morvik(scene.user, c.args, "y\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << run.out << run.err;
        EXPECT_EQ(read_file(scene.key), scene.old_key);
        EXPECT_EQ(read_file(scene.pub), "an old line\n");
        EXPECT_EQ(scene.entries(), SCENE_FILES);
    }
}

// Where the file system gives no locks, every command that changes a key
// still works, after one warning line on standard error; what -p and -c
// print otherwise is what they print with locks.
TEST(NoLocks, EveryKeyChangeGoesOnWithOneWarning)
{
    const std::vector<PairCommand> commands = {
        {"change_passphrase", {"-p", "-f", "key", "-N", "new pass"}, ""},
        PAIR_COMMANDS[0],
        PAIR_COMMANDS[1],
        PAIR_COMMANDS[2],
        {"export_pub", {"-e", "pub", "-f", "key", "-o", "key.pub"}, "y\n"},
    };
    for (const int error : {ENOLCK, EOPNOTSUPP}) {
        for (const PairCommand& command : commands) {
            SCOPED_TRACE(std::string(command.name) + " " + std::to_string(error));
            const PairScene scene("flock:*:" + std::to_string(error));
            const RunResult run = run_morvik(scene.user, command.args, command.input);
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            // After a question whose answer was not echoed it ends the question's line.
            const std::string warning = "warning: key cannot be locked here (" + std::string(std::strerror(error)) +
                                        "); going on without the lock, so a run at the same time on another "
                                        "machine is not kept off it\n";
            EXPECT_EQ(occurrences(run.warnings + run.err, warning), 1u) << run.warnings << run.err;
            EXPECT_EQ(scene.entries(), SCENE_FILES);
            if (command.args[0] == "-p" || command.args[0] == "-c") {
                const PairScene locked("");
                const RunResult with_locks = run_morvik(locked.user, command.args, command.input);
                EXPECT_EQ(run.out, with_locks.out);
                EXPECT_EQ(run.err, with_locks.err);
            }
        }
    }
}

// Without locks the check that the key is still the one read keeps guarding
// the rename: a key replaced between the read and the save is not undone.
TEST(NoLocks, AKeyChangedMeanwhileIsStillNotOverwritten)
{
    const PairScene scene("flock:*:" + std::to_string(ENOLCK));
    const std::string other = scene.user.path("other");
    save_known_key(other, "", nullptr, "someone else");
    const std::string changed = read_file(other);
    // The comment is asked for after the key is read: the key changes then.
    auto pty = spawn_morvik_on_pty(scene.user, {"-c", "-f", "key"});
    ASSERT_TRUE(pty->expect("Enter new comment: "));
    write_file(scene.key, changed, 0600);
    pty->send("new\n");
    const RunResult run = pty->wait();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(pty->screen().find("changed by another program meanwhile"), std::string::npos) << pty->screen();
    EXPECT_EQ(read_file(scene.key), changed);
    EXPECT_EQ(read_file(scene.pub), OLD_PUB_LINE);
}

// Another writer of the key comes while an export to key.pub waits at its
// overwrite question, after it has read the key: with locks the other run is
// kept off the key (the new key goes to a free name instead); without, the
// other run changes the key and the export, which then finds the key not
// the one it read, writes nothing. Either way key.pub is the ".pub" of the
// key there, and no run says it succeeded over a change that was lost.
struct RaceCase {
    const char* name;
    std::vector<std::string> other;
    std::string other_input;
    bool locks;
    int other_status;
    std::string other_says;
    int export_status;
};

const std::vector<RaceCase> RACE_CASES = {
    {"comment_change", {"-c", "-f", "key", "-C", "new"}, "", true, 1,
     "key is in use by another run; try again when it is done.\n", 0},
    {"new_key", {"-b", "512", "-f", "key", "-N", "", "-C", "new"}, "y\n", true, 1,
     "key is in use by another run; the new key was saved in key.1 instead.\n", 0},
    {"comment_change_without_locks", {"-c", "-f", "key", "-C", "new"}, "", false, 0,
     "The comment in your key file has been changed.\n", 1},
    {"new_key_without_locks", {"-b", "512", "-f", "key", "-N", "", "-C", "new"}, "y\n", false, 0,
     "Your public key has been saved in key.pub\n", 1},
};

TEST(PubWriters, AnExportNeverWritesThePubOfAKeyNoLongerThere)
{
    for (const RaceCase& c : RACE_CASES) {
        SCOPED_TRACE(c.name);
        const PairScene scene(c.locks ? "" : "flock:*:" + std::to_string(ENOLCK));
        auto exporting = spawn_morvik_on_pty(scene.user, {"-e", "pub", "-f", "key", "-o", "key.pub"});
        ASSERT_TRUE(exporting->expect("Overwrite (y/n)? "));
        const RunResult other = run_morvik(scene.user, c.other, c.other_input);
        exporting->send("y\n");
        const RunResult exported = exporting->wait();
        EXPECT_EQ(other.status, c.other_status) << other.out << other.err;
        EXPECT_NE((other.out + other.err).find(c.other_says), std::string::npos) << other.out << other.err;
        EXPECT_EQ(exported.status, c.export_status) << exporting->screen();
        const bool export_refused = exporting->screen().find("key.pub: changed by another program meanwhile") !=
                                    std::string::npos;
        EXPECT_EQ(export_refused, c.export_status != 0) << exporting->screen();
        const LoadedKey key = load_key(scene.key, "");
        ASSERT_TRUE(key.ok);
        EXPECT_EQ(read_file(scene.pub), public_line_of(key));
        EXPECT_EQ(key.comment, c.other_status == 0 ? "new" : KNOWN_COMMENT);
    }
}

}  // namespace
