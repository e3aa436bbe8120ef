// The savers of key files, ".pub" files and exports: a failure at any
// system call, or a signal at any moment, leaves the old pair byte for byte
// or the whole new pair, never a temporary file; outputs never follow a
// link, never write into something that is not a regular file, never
// replace the input, and never replace a file that changed since it was
// read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/fault_inject.h"
#include "common/file_setup.h"
#include "keyfile/buffer.h"
#include "keyfile/input.h"
#include "keyfile/output.h"
#include "keyfile_fixture.h"

namespace {

const std::vector<uint8_t> OLD_KEY = {'o', 'l', 'd', ' ', 'k', 'e', 'y', 0, 1, 2};
const std::vector<uint8_t> OLD_PUB = {'o', 'l', 'd', ' ', 'p', 'u', 'b', '\n'};
const std::vector<uint8_t> NEW_KEY = {'n', 'e', 'w', ' ', 'k', 'e', 'y', 0, 9, 8, 7, 6};
const std::vector<uint8_t> NEW_PUB = {'n', 'e', 'w', ' ', 'p', 'u', 'b', ' ', 'l', 'i', 'n', 'e', '\n'};

struct stat status_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

bool exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

FileIdentity identity_of(const std::string& path)
{
    return file_identity(status_of(path));
}

// How a command comes to replace a pair: a new key where there is none, a
// new key over an old pair (the user said yes), a new comment on a key it
// read.
enum class Scene { new_key, over_old_pair, changed_comment };

const char* scene_name(Scene scene)
{
    switch (scene) {
    case Scene::new_key:
        return "new_key";
    case Scene::over_old_pair:
        return "over_old_pair";
    case Scene::changed_comment:
        return "changed_comment";
    }
    return "?";
}

// A directory holding the pair (unless the scene has none) and what the
// command learnt of the key file before saving.
class PairSetup {
public:
    explicit PairSetup(Scene scene) : key_(dir_.file("key")), pub_(key_ + ".pub")
    {
        buffer_init(&read_bytes_);
        if (scene != Scene::new_key) {
            write_bytes(key_, OLD_KEY);
            write_bytes(pub_, OLD_PUB);
        }
        if (scene == Scene::changed_comment) {
            EXPECT_EQ(keyfile_read_for_update(key_.c_str(), 1000, &read_bytes_, &read_), READ_OK);
            expected_ = keyfile_expect_read(&read_);
        } else {
            EXPECT_EQ(keyfile_check_pair(key_.c_str(), nullptr, &expected_.entry, nullptr), OUTPUT_OK);
        }
        had_old_ = scene != Scene::new_key;
    }
    ~PairSetup() { buffer_free(&read_bytes_); }
    PairSetup(const PairSetup&) = delete;
    PairSetup& operator=(const PairSetup&) = delete;

    OutputOutcome commit() const { return keyfile_commit_pair(key_.c_str(), NEW_KEY, NEW_PUB, expected_, nullptr); }

    bool old_pair() const
    {
        if (!had_old_)
            return !exists(key_) && !exists(pub_);
        return read_bytes(key_) == OLD_KEY && read_bytes(pub_) == OLD_PUB;
    }
    bool new_pair() const
    {
        return exists(key_) && exists(pub_) && read_bytes(key_) == NEW_KEY && read_bytes(pub_) == NEW_PUB;
    }
    // The key replaced, the ".pub" not (OUTPUT_PUB_STALE).
    bool new_key_old_pub() const
    {
        return exists(key_) && read_bytes(key_) == NEW_KEY &&
               (had_old_ ? exists(pub_) && read_bytes(pub_) == OLD_PUB : !exists(pub_));
    }
    // Nothing but the pair (as it is now): no temporary file.
    bool only_the_pair() const
    {
        std::vector<std::string> names;
        for (const std::string& name : {std::string("key"), std::string("key.pub")})
            if (exists(dir_.file(name)))
                names.push_back(name);
        return directory_entries(dir_.path()) == names;
    }
    const std::string& key() const { return key_; }
    const std::string& pub() const { return pub_; }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::string key_;
    std::string pub_;
    bool had_old_ = false;
    Buffer read_bytes_;
    ReadKey read_{};
    ExpectedOutput expected_;
};

// A scene on a file system with unnamed temporary files (O_TMPFILE), or
// on one without them, where temporary files have names from the start.
struct FaultMode {
    Scene scene;
    bool unnamed;
};

void PrintTo(const FaultMode& mode, std::ostream* os)
{
    *os << scene_name(mode.scene) << (mode.unnamed ? "_unnamed" : "_named");
}

// The file system the commit sees from now until the FaultScope ends.
void begin_faults(bool unnamed)
{
    if (!unnamed)
        fault_no_unnamed_files();
}

// The calls one successful commit makes, in order.
std::vector<FaultCall> calls_of_a_commit(const FaultMode& mode)
{
    const PairSetup setup(mode.scene);
    const FaultScope scope;
    begin_faults(mode.unnamed);
    fault_record();
    EXPECT_EQ(setup.commit(), OUTPUT_OK);
    const std::vector<FaultCall> calls = fault_recorded();
    fault_stop();
    EXPECT_TRUE(setup.new_pair());
    return calls;
}

// Index of the last call of a kind in calls.
size_t last_index_of(const std::vector<FaultCall>& calls, FaultCall call)
{
    size_t last = calls.size();
    for (size_t i = 0; i < calls.size(); i++)
        if (calls[i] == call)
            last = i;
    return last;
}

// The call that puts the key file in at its name: a rename that replaces
// nothing at a free name, else the rename over the old file. Unnamed files
// are linked to temporary names before it, so no link puts anything in.
size_t key_placed_at(const std::vector<FaultCall>& calls, bool name_was_free)
{
    for (size_t i = 0; i < calls.size(); i++)
        if (calls[i] == (name_was_free ? FaultCall::renameat2 : FaultCall::renameat))
            return i;
    return calls.size();
}

// Calls whose failure a commit may get past: closing, locking its own new
// file, and the search for leftovers, which opens the directory to list it.
// (An open that makes a temporary file is followed by its lock.)
bool may_be_survived(const std::vector<FaultCall>& calls, size_t i)
{
    const FaultCall call = calls[i];
    return call == FaultCall::close || call == FaultCall::flock ||
           (call == FaultCall::openat && (i + 1 == calls.size() || calls[i + 1] != FaultCall::flock));
}

class PairCommitFaults : public testing::TestWithParam<FaultMode> {};

// Every call of the commit fails in turn, with an error it can really give.
// Until the key file is in place every failure leaves the old pair and is
// reported (but for the calls a commit may get past, which then leave the
// new pair); from then until the ".pub" is in place, the new key beside
// the old ".pub" (told apart as OUTPUT_PUB_STALE). After it, only the
// directory's flush and closes are left, which change nothing in place.
TEST_P(PairCommitFaults, LeaveTheOldPairOrTheNewOneAndNoTemporaryFile)
{
    const FaultMode mode = GetParam();
    const std::vector<FaultCall> calls = calls_of_a_commit(mode);
    ASSERT_GE(calls.size(), 8u);
    const size_t key_placed = key_placed_at(calls, mode.scene == Scene::new_key);
    const size_t pub_placed = last_index_of(calls, FaultCall::renameat);
    ASSERT_LT(key_placed, pub_placed);
    ASSERT_LT(pub_placed, calls.size());
    for (size_t i = 0; i < calls.size(); i++) {
        SCOPED_TRACE(std::to_string(i) + ": " + fault_call_name(calls[i]));
        const PairSetup setup(mode.scene);
        const int error = fault_typical_error(calls[i]);
        OutputOutcome result;
        {
            const FaultScope scope;
            begin_faults(mode.unnamed);
            fault_inject(Fault{i, error, 0});
            result = setup.commit();
        }
        const int reported = result.error;
        EXPECT_TRUE(setup.only_the_pair());
        if (i > pub_placed) {
            EXPECT_EQ(result, OUTPUT_OK);
            EXPECT_TRUE(setup.new_pair());
        } else if (i > key_placed) {
            EXPECT_EQ(result, OUTPUT_PUB_STALE);
            EXPECT_EQ(reported, error);
            EXPECT_TRUE(setup.new_key_old_pub());
        } else if (result == OUTPUT_OK && may_be_survived(calls, i)) {
            EXPECT_TRUE(setup.new_pair());
        } else {
            EXPECT_EQ(result, OUTPUT_FAILED);
            EXPECT_EQ(reported, error);
            EXPECT_TRUE(setup.old_pair());
        }
    }
}

// A signal that would end the process arrives at each call in turn: the
// process dies by it, after the commit has finished or undone its work, so
// there is the old pair or the new one and no temporary file holding a key.
TEST_P(PairCommitFaults, ASignalAtAnyCallEndsTheProcessOnlyAfterTheTemporaryFilesAreGone)
{
    const FaultMode mode = GetParam();
    const std::vector<FaultCall> calls = calls_of_a_commit(mode);
    for (size_t i = 0; i < calls.size(); i++) {
        SCOPED_TRACE(std::to_string(i) + ": " + fault_call_name(calls[i]));
        for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
            const PairSetup setup(mode.scene);
            const ChildResult child = run_in_child([&setup, &mode, i, signo] {
                ::signal(signo, SIG_DFL);
                sigset_t mask;
                ::sigemptyset(&mask);
                ::sigprocmask(SIG_SETMASK, &mask, nullptr);
                begin_faults(mode.unnamed);
                fault_inject(Fault{i, 0, signo});
                return static_cast<int>(setup.commit().result);
            });
            EXPECT_EQ(child.status, -signo);
            EXPECT_TRUE(setup.only_the_pair());
            EXPECT_TRUE(setup.old_pair() || setup.new_pair());
        }
    }
}

// A commit killed outright at any call (SIGKILL cannot be held back) leaves
// the old pair, the new one, or the new key beside the old ".pub", and at
// most a temporary file, which the next commit for the key removes.
TEST_P(PairCommitFaults, AKillAtAnyCallLeavesNothingTheNextCommitDoesNotRemove)
{
    const FaultMode mode = GetParam();
    const std::vector<FaultCall> calls = calls_of_a_commit(mode);
    const size_t key_placed = key_placed_at(calls, mode.scene == Scene::new_key);
    bool leftover_seen = false;
    for (size_t i = 0; i < calls.size(); i++) {
        SCOPED_TRACE(std::to_string(i) + ": " + fault_call_name(calls[i]));
        const PairSetup setup(mode.scene);
        const ChildResult child = run_in_child([&setup, &mode, i] {
            begin_faults(mode.unnamed);
            fault_inject(Fault{i, 0, SIGKILL});
            return static_cast<int>(setup.commit().result);
        });
        EXPECT_EQ(child.status, -SIGKILL);
        EXPECT_TRUE(setup.old_pair() || setup.new_pair() || (i > key_placed && setup.new_key_old_pub()));
        leftover_seen = leftover_seen || !setup.only_the_pair();

        OutputEntry entry;
        ASSERT_EQ(keyfile_check_pair(setup.key().c_str(), nullptr, &entry, nullptr), OUTPUT_OK);
        {
            const FaultScope scope;
            begin_faults(mode.unnamed);
            EXPECT_EQ(keyfile_commit_pair(setup.key().c_str(), NEW_KEY, NEW_PUB, ExpectedOutput{entry}, nullptr),
                      OUTPUT_OK);
        }
        EXPECT_TRUE(setup.only_the_pair());
        EXPECT_TRUE(setup.new_pair());
    }
    EXPECT_TRUE(leftover_seen) << "no kill left a temporary file: the removal was not put to the test";
}

INSTANTIATE_TEST_SUITE_P(Scenes, PairCommitFaults,
                         testing::Values(FaultMode{Scene::new_key, true}, FaultMode{Scene::over_old_pair, true},
                                         FaultMode{Scene::changed_comment, true}, FaultMode{Scene::new_key, false},
                                         FaultMode{Scene::over_old_pair, false},
                                         FaultMode{Scene::changed_comment, false}),
                         [](const testing::TestParamInfo<FaultMode>& info) {
                             return std::string(scene_name(info.param.scene)) +
                                    (info.param.unnamed ? "_unnamed" : "_named");
                         });

// A file system with neither unnamed files nor a rename that replaces
// nothing (NFS): a key at a free name is linked in from its temporary
// name, which then goes, so the pair is in place and nothing else is left.
TEST(PairCommit, WithoutANoReplaceRenameAFreeNameIsTakenByALink)
{
    std::vector<FaultCall> calls;
    {
        const PairSetup setup(Scene::new_key);
        const FaultScope scope;
        fault_no_unnamed_files();
        fault_record();
        ASSERT_EQ(setup.commit(), OUTPUT_OK);
        calls = fault_recorded();
    }
    const size_t rename = last_index_of(calls, FaultCall::renameat2);
    ASSERT_LT(rename, calls.size());
    const PairSetup setup(Scene::new_key);
    {
        const FaultScope scope;
        fault_no_unnamed_files();
        fault_inject(Fault{rename, EINVAL, 0});
        EXPECT_EQ(setup.commit(), OUTPUT_OK);
        calls = fault_recorded();
    }
    EXPECT_EQ(calls.at(rename + 1), FaultCall::linkat);
    EXPECT_TRUE(setup.new_pair());
    EXPECT_TRUE(setup.only_the_pair());
}

// The same for the single file an export or a passphrase change writes,
// over an old file and at a free name.
TEST(FileCommitFaults, LeaveTheOldFileOrTheNewOneAndNoTemporaryFile)
{
    const TempDir dir;
    const std::string out = dir.file("out");
    // The name is looked at as the tool does, before the save starts.
    auto commit = [&out](const std::function<void()>& start) {
        OutputEntry entry;
        EXPECT_EQ(keyfile_check_output(out.c_str(), nullptr, &entry), OUTPUT_OK);
        start();
        return keyfile_commit_file(out.c_str(), NEW_KEY, OutputContent::secret, ExpectedOutput{entry}, nullptr);
    };
    for (const bool unnamed : {true, false}) {
        for (const bool had_one : {true, false}) {
            SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + (had_one ? ", over a file" : ", free name"));
            auto reset = [&] {
                std::filesystem::remove(out);
                if (had_one)
                    write_bytes(out, OLD_KEY);
            };
            reset();
            std::vector<FaultCall> calls;
            {
                const FaultScope scope;
                EXPECT_EQ(commit([unnamed] {
                              begin_faults(unnamed);
                              fault_record();
                          }),
                          OUTPUT_OK);
                calls = fault_recorded();
            }
            const size_t placed = key_placed_at(calls, !had_one);
            ASSERT_LT(placed, calls.size());
            for (size_t i = 0; i < calls.size(); i++) {
                SCOPED_TRACE(std::to_string(i) + ": " + fault_call_name(calls[i]));
                reset();
                OutputOutcome result;
                {
                    const FaultScope scope;
                    result = commit([&calls, i, unnamed] {
                        begin_faults(unnamed);
                        fault_inject(Fault{i, fault_typical_error(calls[i]), 0});
                    });
                }
                const bool written = result == OUTPUT_OK;
                EXPECT_EQ(directory_entries(dir.path()),
                          written || had_one ? std::vector<std::string>{"out"} : std::vector<std::string>{});
                // Past the call that puts it in, the file is there whatever fails.
                EXPECT_TRUE(written || (i <= placed && !may_be_survived(calls, i)));
                if (written) {
                    EXPECT_EQ(read_bytes(out), NEW_KEY);
                } else if (had_one) {
                    EXPECT_EQ(read_bytes(out), OLD_KEY);
                }
            }
        }
    }
}

// What may stand at an output's name, and what the check and the commit
// make of it.
struct OutputCase {
    const char* name;
    // Makes the thing at dir/out; the input file is dir/in.
    std::function<bool(const TempDir&)> make;
    OutputResult result;
    OutputKind kind;
    int error;  // for OUTPUT_FAILED
    const char* path = "out";
};

void PrintTo(const OutputCase& c, std::ostream* os)
{
    *os << c.name;
}

const OutputCase OUTPUT_CASES[] = {
    {"nothing", [](const TempDir&) { return true; }, OUTPUT_OK, OUTPUT_ABSENT, 0},
    {"regular_file", [](const TempDir& d) { write_bytes(d.file("out"), OLD_KEY); return true; }, OUTPUT_OK,
     OUTPUT_REGULAR, 0},
    {"link_by_same_user", [](const TempDir& d) { return ::symlink("victim", d.file("out").c_str()) == 0; },
     OUTPUT_OK, OUTPUT_LINK, 0},
    {"link_to_the_input", [](const TempDir& d) { return ::symlink("in", d.file("out").c_str()) == 0; },
     OUTPUT_OK, OUTPUT_LINK, 0},
    // stat() through this link fails (ELOOP); the old tool took that for "no file".
    {"link_where_stat_fails",
     [](const TempDir& d) { return ::symlink("out", d.file("out").c_str()) == 0; }, OUTPUT_OK, OUTPUT_LINK, 0},
    {"directory", [](const TempDir& d) { return ::mkdir(d.file("out").c_str(), 0700) == 0; },
     OUTPUT_NOT_REGULAR, OUTPUT_ABSENT, 0},
    {"fifo", [](const TempDir& d) { return ::mkfifo(d.file("out").c_str(), 0600) == 0; }, OUTPUT_NOT_REGULAR,
     OUTPUT_ABSENT, 0},
    {"socket", [](const TempDir& d) { return make_socket(d.file("out")); }, OUTPUT_NOT_REGULAR, OUTPUT_ABSENT, 0},
    {"device_node", [](const TempDir& d) { return ::mknod(d.file("out").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
     OUTPUT_NOT_REGULAR, OUTPUT_ABSENT, 0},
    // A link is replaced, never followed, but one leading to a device, FIFO
    // or socket is the way to one and is left alone.
    {"link_to_a_device", [](const TempDir& d) { return ::symlink("/dev/null", d.file("out").c_str()) == 0; },
     OUTPUT_NOT_REGULAR, OUTPUT_LINK, 0},
    {"link_to_a_fifo",
     [](const TempDir& d) {
         return ::mkfifo(d.file("fifo").c_str(), 0600) == 0 && ::symlink("fifo", d.file("out").c_str()) == 0;
     },
     OUTPUT_NOT_REGULAR, OUTPUT_LINK, 0},
    {"link_to_a_socket",
     [](const TempDir& d) { return make_socket(d.file("socket")) && ::symlink("socket", d.file("out").c_str()) == 0; },
     OUTPUT_NOT_REGULAR, OUTPUT_LINK, 0},
    {"link_to_a_directory", [](const TempDir& d) { return ::mkdir(d.file("sub").c_str(), 0700) == 0 &&
                                                          ::symlink("sub", d.file("out").c_str()) == 0; },
     OUTPUT_OK, OUTPUT_LINK, 0},
    {"the_input_itself", [](const TempDir&) { return true; }, OUTPUT_IS_INPUT, OUTPUT_REGULAR, 0, "in"},
    {"hard_link_to_the_input",
     [](const TempDir& d) { return ::link(d.file("in").c_str(), d.file("out").c_str()) == 0; }, OUTPUT_IS_INPUT,
     OUTPUT_REGULAR, 0},
    // Never taken for "absent": a directory on the way that is a file, a name
    // that is too long.
    {"parent_is_a_file", [](const TempDir&) { return true; }, OUTPUT_FAILED, OUTPUT_ABSENT, ENOTDIR, "in/out"},
    {"name_too_long", [](const TempDir&) { return true; }, OUTPUT_FAILED, OUTPUT_ABSENT, ENAMETOOLONG,
     "256-characters"},
};

class OutputName : public testing::TestWithParam<OutputCase> {
protected:
    std::string path_in(const TempDir& dir) const
    {
        const std::string name = GetParam().path;
        return dir.file(name == "256-characters" ? std::string(256, 'n') : name);
    }
};

TEST_P(OutputName, IsCheckedAndOnlyARegularFileOrALinkIsReplaced)
{
    const OutputCase& c = GetParam();
    const TempDir dir;
    write_bytes(dir.file("in"), OLD_PUB);
    write_bytes(dir.file("victim"), OLD_PUB);
    if (!c.make(dir))
        GTEST_SKIP() << "cannot make " << c.name << " here: " << std::strerror(errno);
    const std::string out = path_in(dir);
    const FileIdentity input = identity_of(dir.file("in"));
    const std::vector<std::string> before = directory_entries(dir.path());

    OutputEntry entry;
    errno = 0;
    EXPECT_EQ(keyfile_check_output(out.c_str(), &input, &entry), c.result);
    if (c.result == OUTPUT_FAILED) {
        EXPECT_EQ(errno, c.error);
    } else if (c.result == OUTPUT_OK) {
        EXPECT_EQ(entry.kind, c.kind);
    }

    // The commit makes the same checks itself, whatever the caller did.
    const OutputOutcome committed =
        keyfile_commit_file(out.c_str(), NEW_KEY, OutputContent::secret, ExpectedOutput{entry}, &input);
    EXPECT_EQ(committed, c.result);
    EXPECT_EQ(read_bytes(dir.file("in")), OLD_PUB);
    EXPECT_EQ(read_bytes(dir.file("victim")), OLD_PUB);
    if (committed == OUTPUT_OK) {
        const struct stat info = status_of(out);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(read_bytes(out), NEW_KEY);
    } else {
        EXPECT_EQ(directory_entries(dir.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputName, testing::ValuesIn(OUTPUT_CASES),
                         [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

// The new file is the runner's, never the old file's owner's: root saving
// over a key file that another user owns must not hand that user the
// secret. A ".pub" of another user's is refused before anything is written:
// it is not ours to replace (and in a shared directory could not be).
TEST(OutputOwner, IsTheUserRunningTheToolAndAnotherUsersPubIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another user";
    const PairSetup setup(Scene::over_old_pair);
    constexpr uid_t nobody = 65534;
    ASSERT_EQ(::chown(setup.key().c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(setup.pub().c_str(), nobody, nobody), 0);
    OutputEntry entry;
    const OutputOutcome looked = keyfile_check_pair(setup.key().c_str(), nullptr, &entry);
    EXPECT_EQ(looked, OUTPUT_NOT_OURS);
    EXPECT_EQ(looked.part, PairPart::pub);
    const OutputOutcome committed =
        keyfile_commit_pair(setup.key().c_str(), NEW_KEY, NEW_PUB, ExpectedOutput{entry}, nullptr);
    EXPECT_EQ(committed, OUTPUT_NOT_OURS);
    EXPECT_EQ(committed.part, PairPart::pub);
    EXPECT_TRUE(setup.old_pair());
    EXPECT_TRUE(setup.only_the_pair());

    ASSERT_EQ(::chown(setup.pub().c_str(), 0, 0), 0);
    ASSERT_EQ(keyfile_check_pair(setup.key().c_str(), nullptr, &entry, nullptr), OUTPUT_OK);
    ASSERT_EQ(keyfile_commit_pair(setup.key().c_str(), NEW_KEY, NEW_PUB, ExpectedOutput{entry}, nullptr),
              OUTPUT_OK);
    for (const std::string& path : {setup.key(), setup.pub()}) {
        EXPECT_EQ(status_of(path).st_uid, ::geteuid()) << path;
        EXPECT_EQ(status_of(path).st_gid, ::getegid()) << path;
    }
}

// Nothing in /dev is an output: a free name there is refused, neither
// looked at further nor written (the name is one no system has).
TEST(OutputName, InDevIsRefused)
{
    const std::string name = "/dev/morvik-test-" + std::to_string(::getpid()) + "-never-made";
    OutputEntry entry;
    EXPECT_EQ(keyfile_check_output(name.c_str(), nullptr, &entry), OUTPUT_UNDER_DEV);
    EXPECT_EQ(keyfile_commit_file(name.c_str(), NEW_PUB, OutputContent::public_text, ExpectedOutput{}, nullptr),
              OUTPUT_UNDER_DEV);
    const OutputOutcome looked = keyfile_check_pair(name.c_str(), nullptr, &entry);
    EXPECT_EQ(looked, OUTPUT_UNDER_DEV);
    EXPECT_EQ(looked.part, PairPart::key);
    EXPECT_FALSE(exists(name));
    EXPECT_FALSE(exists(name + ".pub"));
}

// New keys racing for one free name: each run puts its key file in only
// while the name is free, so one wins and every other is told
// OUTPUT_CHANGED; the pair on disk is the winner's, key and ".pub" alike.
TEST(PairCommit, RunsRacingForAFreeNameNeverMixTheirFiles)
{
    constexpr int RUNS = 6;
    constexpr int ROUNDS = 20;
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        const TempDir dir;
        const std::string key = dir.file("key");
        int go[2];
        int ready[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(ready), 0);
        std::vector<pid_t> runs;
        for (int run = 0; run < RUNS; run++) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(go[1]);
                ::close(ready[0]);
                const std::vector<uint8_t> key_bytes(100 + run, static_cast<uint8_t>('a' + run));
                const std::vector<uint8_t> pub_bytes(10 + run, static_cast<uint8_t>('A' + run));
                OutputEntry entry;
                if (keyfile_check_pair(key.c_str(), nullptr, &entry, nullptr) != OUTPUT_OK ||
                    ::write(ready[1], "r", 1) != 1)
                    ::_exit(10);
                ::close(ready[1]);
                char start;
                if (::read(go[0], &start, 1) != 0)  // all start together when the pipe closes
                    ::_exit(11);
                const OutputOutcome result =
                    keyfile_commit_pair(key.c_str(), key_bytes, pub_bytes, ExpectedOutput{entry}, nullptr);
                ::_exit(result == OUTPUT_OK ? 0 : result == OUTPUT_CHANGED ? 1 : 12);
            }
            runs.push_back(pid);
        }
        // Every run has seen the name free before any of them saves.
        ::close(ready[1]);
        char seen;
        int runs_ready = 0;
        while (::read(ready[0], &seen, 1) == 1)
            runs_ready++;
        ::close(ready[0]);
        EXPECT_EQ(runs_ready, RUNS);
        ::close(go[0]);
        ::close(go[1]);
        int winners = 0;
        for (const pid_t pid : runs) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_LE(WEXITSTATUS(status), 1);
            winners += WEXITSTATUS(status) == 0 ? 1 : 0;
        }
        EXPECT_EQ(winners, 1);
        const std::vector<uint8_t> key_bytes = read_bytes(key);
        const std::vector<uint8_t> pub_bytes = read_bytes(key + ".pub");
        ASSERT_FALSE(key_bytes.empty());
        const int winner = key_bytes[0] - 'a';
        EXPECT_EQ(key_bytes, std::vector<uint8_t>(100 + winner, static_cast<uint8_t>('a' + winner)));
        EXPECT_EQ(pub_bytes, std::vector<uint8_t>(10 + winner, static_cast<uint8_t>('A' + winner)));
        EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{"key", "key.pub"}));
    }
}

// The key file is 0600 whatever the umask; the ".pub" keeps the bits of the
// file it replaces, or gets 0666 less the umask; a link at either name is
// replaced and the file it names is left alone.
TEST(PairCommit, ModesAndLinks)
{
    const UmaskGuard mask(027);
    const TempDir dir;
    const std::string key = dir.file("key");
    write_bytes(dir.file("victim"), OLD_KEY);
    ASSERT_EQ(::symlink("victim", key.c_str()), 0);
    ASSERT_EQ(::symlink("victim", (key + ".pub").c_str()), 0);
    OutputEntry entry;
    ASSERT_EQ(keyfile_check_pair(key.c_str(), nullptr, &entry, nullptr), OUTPUT_OK);
    EXPECT_EQ(entry.kind, OUTPUT_LINK);
    ASSERT_EQ(keyfile_commit_pair(key.c_str(), NEW_KEY, NEW_PUB, ExpectedOutput{entry}, nullptr), OUTPUT_OK);
    EXPECT_EQ(read_bytes(dir.file("victim")), OLD_KEY);
    EXPECT_EQ(status_of(key).st_mode & 07777, 0600u);
    EXPECT_EQ(status_of(key + ".pub").st_mode & 07777, 0640u);  // 0666 less 027
    EXPECT_EQ(read_bytes(key), NEW_KEY);

    {
        const UmaskGuard strict(0277);  // would leave the owner unable to write
        ASSERT_EQ(::chmod((key + ".pub").c_str(), 0604), 0);
        ASSERT_EQ(keyfile_check_pair(key.c_str(), nullptr, &entry, nullptr), OUTPUT_OK);
        ASSERT_EQ(keyfile_commit_pair(key.c_str(), OLD_KEY, OLD_PUB, ExpectedOutput{entry}, nullptr),
                  OUTPUT_OK);
    }
    EXPECT_EQ(status_of(key).st_mode & 07777, 0600u);
    EXPECT_EQ(status_of(key + ".pub").st_mode & 07777, 0604u);
    EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{"key", "key.pub", "victim"}));
}

// A ".pub" name that cannot exist is found before anything is written: by
// the check, and by the commit itself.
TEST(PairCommit, PubNameTooLongIsFoundBeforeAnythingIsWritten)
{
    const TempDir dir;
    // 255 is the longest name: a key of 251 characters still has its ".pub".
    const std::string fits = dir.file(std::string(251, 'k'));
    const std::string too_long = dir.file(std::string(252, 'k'));
    // A path of PATH_MAX bytes cannot be used, so a key path 4 bytes short of
    // it has no ".pub" either, though both names are short enough.
    std::string deep = dir.path();
    while (deep.size() < PATH_MAX - 200) {
        deep += "/" + std::string(std::min<size_t>(150, PATH_MAX - 200 - deep.size()), 'd');
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0) << std::strerror(errno);
    }
    const std::string at_path_max = deep + "/" + std::string(PATH_MAX - 4 - deep.size() - 1, 'k');
    ASSERT_EQ(at_path_max.size() + 4, static_cast<size_t>(PATH_MAX));

    for (const std::string& key : {too_long, at_path_max}) {
        OutputEntry entry;
        const OutputOutcome looked = keyfile_check_pair(key.c_str(), nullptr, &entry);
        EXPECT_EQ(looked, OUTPUT_FAILED);
        EXPECT_EQ(looked.error, ENAMETOOLONG);
        EXPECT_EQ(looked.part, PairPart::pub);
        const OutputOutcome committed = keyfile_commit_pair(key.c_str(), NEW_KEY, NEW_PUB, ExpectedOutput{}, nullptr);
        EXPECT_EQ(committed, OUTPUT_FAILED);
        EXPECT_EQ(committed.error, ENAMETOOLONG);
        EXPECT_EQ(committed.part, PairPart::pub);
        EXPECT_FALSE(exists(key));
    }
    OutputEntry entry;
    ASSERT_EQ(keyfile_check_pair(fits.c_str(), nullptr, &entry, nullptr), OUTPUT_OK);
    EXPECT_EQ(keyfile_commit_pair(fits.c_str(), NEW_KEY, NEW_PUB, ExpectedOutput{entry}, nullptr), OUTPUT_OK);
    EXPECT_EQ(read_bytes(fits + ".pub"), NEW_PUB);
}

// A ".pub" that is a FIFO or the input is refused before anything is written.
TEST(PairCommit, PubThatCannotBeReplacedStopsTheWholePair)
{
    const PairSetup setup(Scene::new_key);
    ASSERT_EQ(::mkfifo(setup.pub().c_str(), 0600), 0);
    OutputEntry entry;
    OutputOutcome looked = keyfile_check_pair(setup.key().c_str(), nullptr, &entry);
    EXPECT_EQ(looked, OUTPUT_NOT_REGULAR);
    EXPECT_EQ(looked.part, PairPart::pub);
    OutputOutcome committed = keyfile_commit_pair(setup.key().c_str(), NEW_KEY, NEW_PUB, ExpectedOutput{}, nullptr);
    EXPECT_EQ(committed, OUTPUT_NOT_REGULAR);
    EXPECT_EQ(committed.part, PairPart::pub);
    EXPECT_FALSE(exists(setup.key()));

    ASSERT_EQ(::unlink(setup.pub().c_str()), 0);
    write_bytes(setup.pub(), OLD_PUB);
    const FileIdentity input = identity_of(setup.pub());  // -i key.pub -f key
    looked = keyfile_check_pair(setup.key().c_str(), &input, &entry);
    EXPECT_EQ(looked, OUTPUT_IS_INPUT);
    EXPECT_EQ(looked.part, PairPart::pub);
    committed = keyfile_commit_pair(setup.key().c_str(), NEW_KEY, NEW_PUB, ExpectedOutput{}, &input);
    EXPECT_EQ(committed, OUTPUT_IS_INPUT);
    EXPECT_FALSE(exists(setup.key()));
    EXPECT_EQ(read_bytes(setup.pub()), OLD_PUB);
}

// Whatever happens to the key file between the read (or the look) and the
// commit, the commit notices and writes nothing.
struct ChangeCase {
    const char* name;
    Scene scene;
    std::function<void(const PairSetup&)> change;
};

void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

void replace_by_rename(const PairSetup& s, const std::vector<uint8_t>& bytes)
{
    const std::string other = s.dir().file("other");
    write_bytes(other, bytes);
    ASSERT_EQ(::rename(other.c_str(), s.key().c_str()), 0);
}

const ChangeCase CHANGE_CASES[] = {
    {"rewritten_in_place_same_size", Scene::changed_comment,
     [](const PairSetup& s) {
         auto bytes = OLD_KEY;
         bytes.back() ^= 1;
         const int fd = ::open(s.key().c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
         ::close(fd);
     }},
    {"grown_in_place", Scene::changed_comment,
     [](const PairSetup& s) {
         const int fd = ::open(s.key().c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "x", 1), 1);
         ::close(fd);
     }},
    {"truncated_in_place", Scene::changed_comment,
     [](const PairSetup& s) { ASSERT_EQ(::truncate(s.key().c_str(), 3), 0); }},
    {"same_bytes_new_file", Scene::changed_comment, [](const PairSetup& s) { replace_by_rename(s, OLD_KEY); }},
    {"removed", Scene::changed_comment, [](const PairSetup& s) { ASSERT_EQ(::unlink(s.key().c_str()), 0); }},
    {"link_planted", Scene::changed_comment,
     [](const PairSetup& s) {
         ASSERT_EQ(::unlink(s.key().c_str()), 0);
         ASSERT_EQ(::symlink("elsewhere", s.key().c_str()), 0);
     }},
    {"created_after_the_look", Scene::new_key, [](const PairSetup& s) { write_bytes(s.key(), OLD_KEY); }},
    {"replaced_after_the_look", Scene::over_old_pair, [](const PairSetup& s) { replace_by_rename(s, OLD_KEY); }},
};

class KeyChangedMeanwhile : public testing::TestWithParam<ChangeCase> {};

// What is at a name, to compare before and after: the bytes of a file, the
// target of a link, or nothing.
std::string snapshot(const std::string& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return "absent";
    if (S_ISLNK(info.st_mode))
        return "link to " + std::filesystem::read_symlink(path).string();
    const auto bytes = read_bytes(path);
    return "file " + std::string(bytes.begin(), bytes.end());
}

TEST_P(KeyChangedMeanwhile, NothingIsWritten)
{
    const PairSetup setup(GetParam().scene);
    GetParam().change(setup);
    const std::string key_before = snapshot(setup.key());
    const std::string pub_before = snapshot(setup.pub());
    const OutputOutcome committed = setup.commit();
    EXPECT_EQ(committed, OUTPUT_CHANGED);
    EXPECT_EQ(committed.part, PairPart::key);
    EXPECT_TRUE(setup.only_the_pair());
    EXPECT_EQ(snapshot(setup.key()), key_before);
    EXPECT_EQ(snapshot(setup.pub()), pub_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyChangedMeanwhile, testing::ValuesIn(CHANGE_CASES),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// A passphrase change replaces the key file alone, with the same check.
TEST(FileCommit, KeyFileReadForUpdateIsReplacedOnlyWhileUnchanged)
{
    const PairSetup setup(Scene::over_old_pair);
    Buffer bytes;
    buffer_init(&bytes);
    ReadKey read{};
    ASSERT_EQ(keyfile_read_for_update(setup.key().c_str(), 1000, &bytes, &read), READ_OK);
    EXPECT_EQ(keyfile_commit_file(setup.key().c_str(), NEW_KEY, OutputContent::secret, keyfile_expect_read(&read),
                                  nullptr),
              OUTPUT_OK);
    EXPECT_EQ(read_bytes(setup.key()), NEW_KEY);
    EXPECT_EQ(read_bytes(setup.pub()), OLD_PUB);
    // The same read again: the file is no longer the one read.
    EXPECT_EQ(keyfile_commit_file(setup.key().c_str(), OLD_KEY, OutputContent::secret, keyfile_expect_read(&read),
                                  nullptr),
              OUTPUT_CHANGED);
    EXPECT_EQ(read_bytes(setup.key()), NEW_KEY);
    EXPECT_TRUE(setup.only_the_pair());
    buffer_free(&bytes);
}

// A ".pub" written on its own (an export) is put in only while the key
// beside it is still the key read: the same file with the same bytes. A key
// with other names is fine here: nothing replaces it.
TEST(FileCommit, PubIsPutInOnlyWhileItsKeyIsTheOneRead)
{
    struct Case {
        const char* name;
        void (*change)(const PairSetup& setup);
        OutputResult result;
    };
    const Case cases[] = {
        {"unchanged", [](const PairSetup&) {}, OUTPUT_OK},
        {"another_name", [](const PairSetup& setup) { ASSERT_EQ(::link(setup.key().c_str(), setup.dir().file("also").c_str()), 0); },
         OUTPUT_OK},
        {"rewritten", [](const PairSetup& setup) { write_bytes(setup.key(), NEW_KEY); }, OUTPUT_CHANGED},
        {"replaced_same_bytes",
         [](const PairSetup& setup) {
             // Made while the old one still exists, so it cannot get its inode.
             write_bytes(setup.dir().file("new"), OLD_KEY);
             ASSERT_EQ(::rename(setup.dir().file("new").c_str(), setup.key().c_str()), 0);
         },
         OUTPUT_CHANGED},
        {"removed", [](const PairSetup& setup) { ASSERT_EQ(::unlink(setup.key().c_str()), 0); }, OUTPUT_CHANGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PairSetup setup(Scene::over_old_pair);
        Buffer bytes;
        buffer_init(&bytes);
        ReadKey read{};
        ASSERT_EQ(keyfile_read_file(setup.key().c_str(), 1000, &bytes, &read.identity), READ_OK);
        read.content = std::span<const uint8_t>(buffer_data(&bytes), buffer_length(&bytes));
        OutputEntry entry;
        ASSERT_EQ(keyfile_check_output(setup.pub().c_str(), &read.identity, &entry), OUTPUT_OK);
        c.change(setup);
        const OutputOutcome committed = keyfile_commit_file(setup.pub().c_str(), NEW_PUB, OutputContent::public_text,
                                                            ExpectedOutput{entry}, &read.identity, &read);
        EXPECT_EQ(committed, c.result);
        EXPECT_EQ(read_bytes(setup.pub()), c.result == OUTPUT_OK ? NEW_PUB : OLD_PUB);
        buffer_free(&bytes);
    }
}

}  // namespace
