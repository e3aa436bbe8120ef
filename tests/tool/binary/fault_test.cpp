// Every save of the tool under injected system call failures: each call a
// command makes on the files it writes fails in turn (strace injects the
// error), and afterwards the old files are there byte for byte, or the whole
// new pair is, and a status other than 0 always comes with a message. A key
// file whose ".pub" alone could not be put in is the one state between, and
// the tool must say how to write the ".pub" again. Then each of those calls
// is where the run is killed outright (SIGKILL, which nothing can hold
// back): the next run that saves the same files leaves nothing else of ours
// in their directories.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "tool/harness.h"
#include "tool/keys.h"

namespace {

const std::string STRACE = "/usr/bin/strace";
const std::string PROTECTED = "cipher1-idea.key";
const std::string OLD_OUT = "old output\n";
// The next run on a key whatever state a killed run left it in: a new key
// over it (and over the seed file).
const std::vector<std::string> NEXT_NEW_KEY = {"-b", "512", "-f", "key", "-P", "", "-C", "next"};

enum class Writes { pair, key_only, output };

struct FaultScene {
    const char* name;
    std::vector<std::string> args;  // in the work directory: key, key.pub, out, src.pem
    std::string input;
    Writes writes;
    std::string passphrase;  // the key file's after the command
    std::string comment;     // the key file's after the command
    std::vector<std::string> next;  // a run that saves the same files again, whatever the first left
};

void PrintTo(const FaultScene& scene, std::ostream* os)
{
    *os << scene.name;
}

// The error each kind of call is made to fail with.
const std::map<std::string, std::string> ERRORS = {
    {"openat", "EACCES"},   {"write", "ENOSPC"},  {"fsync", "EIO"},    {"fchmod", "EPERM"},
    {"renameat", "EXDEV"},  {"close", "EIO"},     {"flock", "ENOLCK"}, {"linkat", "ENOSPC"},
    {"renameat2", "ENOSPC"}, {"unlinkat", "EIO"},
};

std::string traced_calls()
{
    std::string list;
    for (const auto& [call, error] : ERRORS)
        list += (list.empty() ? "" : ",") + call;
    return "trace=" + list;
}

// The names the scenes' directories may hold: the fixtures and the files
// the commands write, nothing else (no temporary or lock file).
const std::set<std::string> WORK_NAMES = {"key", "key.pub", "out", "src.pem"};
const std::set<std::string> SEED_NAMES = {"random.bin"};

// Puts the scene's old files in place: the protected key file, its ".pub",
// an old export and a PEM key to import.
void prepare(const FakeUser& user, const std::string& pem)
{
    give_seed_file(user);
    install_known_key(user, PROTECTED);
    write_file(user.work() + "/key.pub", known_public_line(KNOWN_COMMENT));
    write_file(user.work() + "/out", OLD_OUT);
    write_file(user.work() + "/src.pem", pem);
}

struct Snapshot {
    std::string key, pub, out;
};

Snapshot snapshot(const FakeUser& user)
{
    return {read_file(user.work() + "/key"), read_file(user.work() + "/key.pub"), read_file(user.work() + "/out")};
}

// The calls a clean run makes on the files it reads and writes, by kind and
// count of that kind (the N of strace's "when=N").
std::vector<std::pair<std::string, int>> calls_on_files(const std::string& log)
{
    std::vector<std::pair<std::string, int>> calls;
    std::map<std::string, int> counts;
    std::istringstream lines(log);
    std::string line;
    bool files_begun = false;
    while (std::getline(lines, line)) {
        const size_t open = line.find('(');
        if (open == std::string::npos)
            continue;
        const std::string name = line.substr(0, open);
        const int count = ++counts[name];
        const bool on_file = line.find("O_DIRECTORY") != std::string::npos ||
                             line.find("openat(AT_FDCWD, \"/") == std::string::npos;
        if (name == "openat" && on_file && line.find("/proc/") == std::string::npos)
            files_begun = true;
        if (!files_begun)
            continue;
        const bool standard_stream = line.rfind(name + "(1,", 0) == 0 || line.rfind(name + "(2,", 0) == 0;
        if (ERRORS.count(name) != 0 && !standard_stream)
            calls.emplace_back(name, count);
    }
    return calls;
}

class SaveFaults : public testing::TestWithParam<FaultScene> {
protected:
    static std::string pem()
    {
        static const std::string made = [] {
            const PeerResult result = run_peer("openssl genrsa 1024 2>/dev/null");
            return result.out;
        }();
        return made;
    }

    // Whether the files hold the whole result of the command.
    bool new_state(const FakeUser& user, const Snapshot& before) const
    {
        const FaultScene& scene = GetParam();
        const std::string dir = user.work();
        if (scene.writes == Writes::output)
            return read_file(dir + "/out") != OLD_OUT && read_file(dir + "/out").find("-----END") != std::string::npos;
        const LoadedKey key = load_key(dir + "/key", scene.passphrase);
        if (!key.ok || key.comment != scene.comment)
            return false;
        const std::string pub = read_file(dir + "/key.pub");
        return scene.writes == Writes::key_only ? pub == before.pub : pub == public_line_of(key);
    }

    // The key file is new, its ".pub" still the old one.
    bool stale_pub(const FakeUser& user, const Snapshot& before) const
    {
        const LoadedKey key = load_key(user.work() + "/key", GetParam().passphrase);
        return GetParam().writes == Writes::pair && key.ok && key.comment == GetParam().comment &&
               read_file(user.work() + "/key.pub") == before.pub;
    }
};

// What dir holds beyond names.
std::string unexpected_entries(const std::string& dir, const std::set<std::string>& names)
{
    std::string found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (names.count(name) == 0)
            found += " " + name;
    }
    return found;
}

// The leak checker of the sanitizer build cannot run under a tracer: it is
// left out of the traced runs (the untraced runs of every other test keep it).
void without_leak_check_under_tracer()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string more = std::string(options != nullptr ? options : "") + ":detect_leaks=0";
    ::setenv("ASAN_OPTIONS", more.c_str(), 1);
}

// The calls on files of one clean, traced run of the scene, each a place
// for a fault in a run of its own; the clean run leaves nothing behind.
std::vector<std::pair<std::string, int>> clean_run_calls(const FaultScene& scene, const std::string& key)
{
    FakeUser user;
    prepare(user, key);
    const std::string log = user.path("trace");
    const RunResult clean =
        run_morvik_under(user, {STRACE, "-qq", "-o", log, "-e", traced_calls()}, scene.args, scene.input);
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_EQ(unexpected_entries(user.work(), WORK_NAMES), "");
    EXPECT_EQ(unexpected_entries(user.home() + "/zef", SEED_NAMES), "");
    return calls_on_files(read_file(log));
}

TEST_P(SaveFaults, LeaveTheOldFilesOrTheNewOnesAndNeverAFalseSuccess)
{
    if (!file_exists(STRACE))
        GTEST_SKIP() << "strace is not installed";
    without_leak_check_under_tracer();
    const FaultScene& scene = GetParam();
    const std::vector<std::pair<std::string, int>> calls = clean_run_calls(GetParam(), pem());
    ASSERT_GE(calls.size(), 8u);
    size_t stale_count = 0;
    for (const auto& [call, count] : calls) {
        SCOPED_TRACE(call + " #" + std::to_string(count));
        FakeUser user;
        prepare(user, pem());
        const Snapshot before = snapshot(user);
        const std::string inject = "inject=" + call + ":error=" + ERRORS.at(call) + ":when=" + std::to_string(count);
        const RunResult run =
            run_morvik_under(user, {STRACE, "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e", inject},
                             scene.args, scene.input);
        const Snapshot after = snapshot(user);
        const bool old_state = after.key == before.key && after.pub == before.pub && after.out == before.out;
        const bool done = new_state(user, before);
        const bool stale = stale_pub(user, before);
        EXPECT_TRUE(old_state || done || stale) << run.out << run.err;
        if (run.status == 0) {
            EXPECT_TRUE(done) << "success reported for files not written: " << run.out << run.err;
        } else {
            EXPECT_FALSE(run.out.empty() && run.err.empty()) << "status " << run.status << " without a message";
        }
        if (stale) {
            ++stale_count;
            EXPECT_NE(run.status, 0);
            EXPECT_NE((run.out + run.err).find("write its public key file again"), std::string::npos)
                << run.out << run.err;
        }
        EXPECT_EQ(unexpected_entries(user.work(), WORK_NAMES), "");
        EXPECT_EQ(unexpected_entries(user.home() + "/zef", SEED_NAMES), "");
    }
    // The counts of the sweep, for the record of a run.
    RecordProperty("injected", static_cast<int>(calls.size()));
    RecordProperty("stale_pub", static_cast<int>(stale_count));
    std::cout << scene.name << ": " << calls.size() << " injected failures, " << stale_count
              << " left a new key beside the old .pub\n";
}

// The calls that put a file at a name (links and renames), each failing in
// turn with each error a full disk, a quota, a link count or a failing
// device gives: the pair is split (a new key beside the old ".pub") only
// when the ".pub"'s own rename, the last one, fails; every failure before
// it leaves the old pair as it was.
TEST_P(SaveFaults, ANameThatCannotBeMadeSplitsThePairOnlyAtTheLastRename)
{
    if (!file_exists(STRACE))
        GTEST_SKIP() << "strace is not installed";
    if (GetParam().writes != Writes::pair)
        GTEST_SKIP() << "the command writes no pair";
    without_leak_check_under_tracer();
    const FaultScene& scene = GetParam();
    std::vector<std::pair<std::string, int>> calls;
    for (const auto& call : clean_run_calls(scene, pem()))
        if (call.first == "linkat" || call.first == "renameat" || call.first == "renameat2")
            calls.push_back(call);
    ASSERT_FALSE(calls.empty());
    std::pair<std::string, int> pub_rename;
    for (const auto& call : calls)
        if (call.first == "renameat")
            pub_rename = call;
    ASSERT_FALSE(pub_rename.first.empty());
    size_t cases = 0;
    size_t split = 0;
    for (const auto& [call, count] : calls) {
        for (const char* error : {"ENOSPC", "EDQUOT", "EMLINK", "EIO"}) {
            SCOPED_TRACE(call + " #" + std::to_string(count) + " " + error);
            FakeUser user;
            prepare(user, pem());
            const Snapshot before = snapshot(user);
            const std::string inject = "inject=" + call + ":error=" + error + ":when=" + std::to_string(count);
            const RunResult run =
                run_morvik_under(user, {STRACE, "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e", inject},
                                 scene.args, scene.input);
            const Snapshot after = snapshot(user);
            const bool old_state = after.key == before.key && after.pub == before.pub;
            const bool stale = stale_pub(user, before);
            ++cases;
            split += stale ? 1 : 0;
            EXPECT_TRUE(old_state || new_state(user, before) || stale) << run.out << run.err;
            const std::string said = run.out + run.err;
            if (run.status == 0) {
                EXPECT_TRUE(new_state(user, before)) << said;
            } else if (stale) {
                EXPECT_EQ(std::make_pair(call, count), pub_rename) << "split before the last rename";
                EXPECT_NE(said.find("write its public key file again"), std::string::npos) << said;
            } else {
                EXPECT_NE(said.find("Saving the key failed"), std::string::npos) << said;
            }
            EXPECT_EQ(unexpected_entries(user.work(), WORK_NAMES), "");
        }
    }
    RecordProperty("injected", static_cast<int>(cases));
    RecordProperty("stale_pub", static_cast<int>(split));
    std::cout << scene.name << ": " << cases << " failed links and renames, " << split
              << " left a new key beside the old .pub\n";
}

// Killed at each of those calls: the files are the old ones, the new ones,
// or the new key beside the old ".pub", and the next run that saves them
// leaves nothing else in their directories.
TEST_P(SaveFaults, AKillAtAnyCallLeavesNothingAfterTheNextRun)
{
    if (!file_exists(STRACE))
        GTEST_SKIP() << "strace is not installed";
    without_leak_check_under_tracer();
    const FaultScene& scene = GetParam();
    const std::vector<std::pair<std::string, int>> calls = clean_run_calls(GetParam(), pem());
    ASSERT_GE(calls.size(), 8u);
    bool leftover_seen = false;
    size_t not_reached = 0;
    for (const auto& [call, count] : calls) {
        SCOPED_TRACE(call + " #" + std::to_string(count));
        FakeUser user;
        prepare(user, pem());
        const Snapshot before = snapshot(user);
        const std::string inject = "inject=" + call + ":signal=KILL:when=" + std::to_string(count);
        const RunResult run =
            run_morvik_under(user, {STRACE, "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e", inject},
                             scene.args, scene.input);
        const Snapshot after = snapshot(user);
        if (run.signal != SIGKILL) {
            // A new key's progress is written dot by dot, and another key
            // takes another number of dots: a call counted in the first run
            // may lie past this run's last one. Such a run must simply succeed.
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_TRUE(new_state(user, before)) << run.out << run.err;
            ++not_reached;
            continue;
        }
        const bool old_state = after.key == before.key && after.pub == before.pub && after.out == before.out;
        EXPECT_TRUE(old_state || new_state(user, before) || stale_pub(user, before));
        leftover_seen = leftover_seen || !unexpected_entries(user.work(), WORK_NAMES).empty() ||
                        !unexpected_entries(user.home() + "/zef", SEED_NAMES).empty();

        const RunResult next = run_morvik(user, scene.next, "y\n");
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_EQ(unexpected_entries(user.work(), WORK_NAMES), "");
        EXPECT_EQ(unexpected_entries(user.home() + "/zef", SEED_NAMES), "");
    }
    EXPECT_TRUE(leftover_seen) << "no kill left a temporary file: their removal was not put to the test";
    EXPECT_LT(not_reached * 4, calls.size()) << "too few runs were killed to put the saves to the test";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SaveFaults,
    testing::Values(
        // A passphrase for each writer, so the new keys are written sealed.
        FaultScene{"new_key", {"-b", "512", "-f", "key", "-P", "new pass", "-C", "new"}, "y\n", Writes::pair,
                   "new pass", "new", NEXT_NEW_KEY},
        FaultScene{"import", {"-i", "src.pem", "-f", "key", "-N", "new pass", "-C", "new"}, "y\n", Writes::pair,
                   "new pass", "new", NEXT_NEW_KEY},
        FaultScene{"change_comment", {"-c", "-f", "key", "-P", KNOWN_PASSPHRASE, "-C", "new"}, "", Writes::pair,
                   KNOWN_PASSPHRASE, "new", NEXT_NEW_KEY},
        FaultScene{"change_passphrase", {"-p", "-f", "key", "-P", KNOWN_PASSPHRASE, "-N", "new pass"}, "",
                   Writes::key_only, "new pass", KNOWN_COMMENT, NEXT_NEW_KEY},
        FaultScene{"export_private", {"-e", "pkcs8", "-f", "key", "-P", KNOWN_PASSPHRASE, "-N", "", "-o", "out"},
                   "y\n", Writes::output, "", "", {"-e", "pem", "-f", "key", "-o", "out"}},
        FaultScene{"export_public", {"-e", "pem", "-f", "key", "-o", "out"}, "y\n", Writes::output, "", "",
                   {"-e", "pem", "-f", "key", "-o", "out"}}),
    [](const testing::TestParamInfo<FaultScene>& info) { return std::string(info.param.name); });

}  // namespace
