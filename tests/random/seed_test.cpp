#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <string>
#include <vector>

#include "common/fault_inject.h"
#include "random/random_internal.h"
#include "random/randoms.h"

namespace fs = std::filesystem;

namespace {

bool same_record(const RandomState& a, const RandomState& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

RandomState patterned_state()
{
    RandomState s{};
    for (uint32_t i = 0; i < RANDOM_STATE_BYTES; i++)
        s.pool_bytes[i] = static_cast<uint8_t>(i * 5 + 1);
    for (uint32_t i = 0; i < 64; i++)
        s.stir_key[i] = static_cast<uint8_t>(i * 3);
    random_stir(&s);
    return s;
}

std::vector<uint8_t> pattern_bytes(size_t n, unsigned seed)
{
    std::vector<uint8_t> out(n);
    uint32_t x = seed;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

// A fresh directory under the system's temporary directory, removed at the end.
class SeedFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "morvik-random-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        old_umask_ = ::umask(022);
    }
    void TearDown() override
    {
        ::umask(old_umask_);
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    std::string path(const char* name) const { return (dir_ / name).string(); }

    static void write_file(const std::string& p, const std::vector<uint8_t>& bytes)
    {
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    static std::vector<uint8_t> read_file(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static unsigned mode_of(const std::string& p)
    {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    // Whether the pool left by random_seed_pool on a readable seed file is the
    // cleared pool with the path and the given content mixed in, for one of
    // the 256 values the stream address can add to pool byte 0.
    static bool seeded_from(const RandomState& seeded, const RandomState& start,
                            const std::string& p, const std::vector<uint8_t>& content)
    {
        for (unsigned address_byte = 0; address_byte < 256; address_byte++) {
            RandomState expected = start;
            std::memset(expected.pool_bytes, 0, sizeof expected.pool_bytes);
            expected.add_position = 0;
            expected.next_available_byte = 64;
            expected.last_device_read = 0;
            random_add_noise(&expected, p.data(), static_cast<uint32_t>(p.size()));
            expected.pool_bytes[0] = static_cast<uint8_t>(expected.pool_bytes[0] + address_byte);
            random_add_noise(&expected, content.data(), static_cast<uint32_t>(content.size()));
            if (same_record(seeded, expected))
                return true;
        }
        return false;
    }

    fs::path dir_;
    mode_t old_umask_ = 0;
};

}  // namespace

TEST_F(SeedFileTest, OnlyTheFirst8192BytesOfTheSeedFileCount)
{
    const std::vector<uint8_t> longer = pattern_bytes(8192 + 5000, 1);
    const std::vector<uint8_t> first(longer.begin(), longer.begin() + 8192);
    const std::string exact = path("exact.bin");
    const std::string oversized = path("oversized.bin");
    write_file(exact, first);
    write_file(oversized, longer);

    // The stream step alone: both files give the same pool, equal to the
    // first 8192 bytes added as noise.
    const RandomState start = patterned_state();
    RandomState expected = start;
    random_add_noise(&expected, first.data(), 8192);
    for (const std::string& p : {exact, oversized}) {
        RandomState s = start;
        std::FILE* f = std::fopen(p.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        random_add_seed_stream(&s, f);
        std::fclose(f);
        EXPECT_TRUE(same_record(s, expected)) << p;
    }

    // Initialisation up to its closing light noise, path and stir key included.
    for (const std::string& p : {exact, oversized}) {
        RandomState s = start;
        EXPECT_EQ(random_seed_pool(&s, p.c_str()), 1);
        EXPECT_TRUE(seeded_from(s, start, p, first)) << p;
        EXPECT_FALSE(seeded_from(s, start, p, std::vector<uint8_t>(first.begin(), first.end() - 1)));
    }
    EXPECT_EQ(read_file(oversized), longer);  // reading never rewrites the file
}

TEST_F(SeedFileTest, EmptySeedFileMixesNothingRunsNoCommandsWritesNothing)
{
    const std::string p = path("random.bin");
    write_file(p, {});
    const RandomState start = patterned_state();
    RandomState s = start;
    EXPECT_EQ(random_seed_pool(&s, p.c_str()), 1);
    EXPECT_TRUE(seeded_from(s, start, p, {}));

    random_initialize(&s, p.c_str());
    EXPECT_EQ(fs::file_size(p), 0u);  // a save would have written 512 bytes
    EXPECT_EQ(s.next_available_byte, 64u);
    EXPECT_EQ(s.add_position, 0u);
}

TEST_F(SeedFileTest, MissingSeedFileIsCreatedWith512BytesMode0600)
{
    const std::string p = path("random.bin");
    RandomState s{};
    EXPECT_EQ(random_seed_pool(&s, p.c_str()), 0);
    EXPECT_EQ(fs::file_size(p), 512u);
    EXPECT_EQ(mode_of(p), 0600u);

    fs::remove(p);
    random_initialize(&s, p.c_str());
    EXPECT_EQ(fs::file_size(p), 512u);
    EXPECT_EQ(s.next_available_byte, 64u);
    random_clear(&s);
}

// Paths that cannot be opened as a regular seed file are treated as missing:
// the commands run, and nothing is written where the path does not lead to a
// regular file. A FIFO must not make the tool wait for a writer.
TEST_F(SeedFileTest, NonRegularOrLinkedSeedPathIsTreatedAsUnreadable)
{
    const std::string target = path("target.bin");
    const std::vector<uint8_t> target_content = pattern_bytes(100, 2);
    write_file(target, target_content);

    const std::string as_directory = path("dir.bin");
    fs::create_directory(as_directory);
    const std::string as_link = path("link.bin");
    fs::create_symlink(target, as_link);
    const std::string as_fifo = path("fifo.bin");
    ASSERT_EQ(::mkfifo(as_fifo.c_str(), 0600), 0);

    for (const std::string& p : {as_directory, as_link, as_fifo}) {
        RandomState s{};
        EXPECT_EQ(random_seed_pool(&s, p.c_str()), 0) << p;
        random_save(&s, p.c_str());
    }
    EXPECT_TRUE(fs::is_directory(as_directory));
    EXPECT_TRUE(fs::is_empty(as_directory));
    EXPECT_TRUE(fs::is_symlink(as_link));
    EXPECT_EQ(read_file(target), target_content);
    EXPECT_TRUE(fs::is_fifo(as_fifo));
}

// Permission bits do not stop root from reading, so under root the check
// runs in a child that has become an unprivileged user.
TEST_F(SeedFileTest, UnreadableSeedFileIsRewrittenKeepingItsMode)
{
    const std::string p = path("random.bin");
    write_file(p, pattern_bytes(2000, 3));
    ASSERT_EQ(::chmod(p.c_str(), 0200), 0);
    EXPECT_EXIT(
        {
            constexpr uid_t nobody = 65534;
            if (::geteuid() == 0 &&
                (::chown(dir_.c_str(), nobody, nobody) != 0 || ::chown(p.c_str(), nobody, nobody) != 0 ||
                 ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
                std::_Exit(2);
            RandomState s{};
            const bool rewritten = random_seed_pool(&s, p.c_str()) == 0 && fs::file_size(p) == 512u &&
                                   mode_of(p) == 0200u;
            std::_Exit(rewritten ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SeedFileTest, SaveWritesExactly512BytesAndKeepsAnExistingMode)
{
    const std::string fresh = path("fresh.bin");
    const std::string existing = path("existing.bin");
    write_file(existing, pattern_bytes(3000, 4));
    ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);

    RandomState s = patterned_state();
    random_save(&s, fresh.c_str());
    random_save(&s, existing.c_str());
    EXPECT_EQ(fs::file_size(fresh), 512u);
    EXPECT_EQ(mode_of(fresh), 0600u);
    EXPECT_EQ(fs::file_size(existing), 512u);
    EXPECT_EQ(mode_of(existing), 0640u);
    EXPECT_NE(read_file(fresh), read_file(existing));
    EXPECT_NE(s.last_device_read, 0u);  // the save asked for the random device
    EXPECT_EQ(s.next_available_byte, 64u);

    // A path that cannot be created is ignored silently.
    random_save(&s, path("no-such-dir/random.bin").c_str());
    EXPECT_FALSE(fs::exists(path("no-such-dir")));
}

// The names in the test directory, sorted.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs body in a child process; its exit status, or minus the signal that
// ended it.
int in_child(const std::function<int()>& body)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Every call of a renewal fails in turn (or, for an old seed file and none
// yet, a signal comes at it): the seed file is the old one or a whole new
// one, never empty or cut short, and no temporary file stays behind.
TEST_F(SeedFileTest, RenewalNeverLeavesAShortSeedFileOrATemporaryFile)
{
    const std::string p = path("random.bin");
    const std::vector<uint8_t> old_seed = pattern_bytes(512, 9);
    for (const bool had_one : {true, false}) {
        SCOPED_TRACE(had_one ? "old seed file" : "no seed file yet");
        auto reset = [&] {
            fs::remove(p);
            if (had_one)
                write_file(p, old_seed);
        };
        auto old_or_whole_new = [&] {
            const bool old = had_one ? fs::exists(p) && read_file(p) == old_seed : !fs::exists(p);
            const bool fresh = fs::exists(p) && fs::file_size(p) == 512u && read_file(p) != old_seed;
            return old || fresh;
        };
        reset();
        RandomState s = patterned_state();
        std::vector<FaultCall> calls;
        {
            const FaultScope scope;
            fault_record();
            random_save(&s, p.c_str());
            calls = fault_recorded();
        }
        ASSERT_GE(calls.size(), 5u);
        for (size_t i = 0; i < calls.size(); i++) {
            SCOPED_TRACE(std::to_string(i) + ": " + fault_call_name(calls[i]));
            reset();
            {
                const FaultScope scope;
                fault_inject(Fault{i, fault_typical_error(calls[i]), 0});
                random_save(&s, p.c_str());
            }
            EXPECT_TRUE(old_or_whole_new());
            EXPECT_EQ(names_in(dir_), fs::exists(p) ? std::vector<std::string>{"random.bin"}
                                                    : std::vector<std::string>{});

            reset();
            const int status = in_child([&] {
                ::signal(SIGTERM, SIG_DFL);
                fault_inject(Fault{i, 0, SIGTERM});
                random_save(&s, p.c_str());
                return 0;
            });
            EXPECT_EQ(status, -SIGTERM);
            EXPECT_TRUE(old_or_whole_new());
            EXPECT_EQ(names_in(dir_), fs::exists(p) ? std::vector<std::string>{"random.bin"}
                                                    : std::vector<std::string>{});
        }
    }
}

// A renewal killed outright (SIGKILL cannot be held back) at any call may
// leave a temporary file; the next renewal removes it, whether the file
// system has unnamed files or not, and the seed file is the old one or a
// whole new one throughout.
TEST_F(SeedFileTest, RenewalKilledAtAnyCallLeavesNothingTheNextOneDoesNotRemove)
{
    const std::string p = path("random.bin");
    const std::vector<uint8_t> old_seed = pattern_bytes(512, 12);
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary files" : "named temporary files");
        auto start = [unnamed] {
            if (!unnamed)
                fault_no_unnamed_files();
        };
        write_file(p, old_seed);
        RandomState s = patterned_state();
        std::vector<FaultCall> calls;
        {
            const FaultScope scope;
            start();
            fault_record();
            random_save(&s, p.c_str());
            calls = fault_recorded();
        }
        ASSERT_GE(calls.size(), 5u);
        for (size_t i = 0; i < calls.size(); i++) {
            SCOPED_TRACE(std::to_string(i) + ": " + fault_call_name(calls[i]));
            write_file(p, old_seed);
            const int status = in_child([&] {
                start();
                fault_inject(Fault{i, 0, SIGKILL});
                random_save(&s, p.c_str());
                return 0;
            });
            EXPECT_EQ(status, -SIGKILL);
            EXPECT_TRUE(read_file(p) == old_seed || fs::file_size(p) == 512u);
            {
                const FaultScope scope;
                start();
                random_save(&s, p.c_str());
            }
            EXPECT_EQ(names_in(dir_), std::vector<std::string>{"random.bin"});
            EXPECT_NE(read_file(p), old_seed);
        }
    }
}

// A run that has the old seed file open (reading it) while another renews it
// reads the whole old seed: the file is replaced, never written in place.
TEST_F(SeedFileTest, RenewalReplacesTheFileInsteadOfRewritingIt)
{
    const std::string p = path("random.bin");
    const std::vector<uint8_t> old_seed = pattern_bytes(512, 10);
    write_file(p, old_seed);
    const int reader = ::open(p.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    RandomState s = patterned_state();
    random_save(&s, p.c_str());
    std::vector<uint8_t> seen(600);
    const ssize_t got = ::pread(reader, seen.data(), seen.size(), 0);
    ::close(reader);
    ASSERT_EQ(got, 512);
    seen.resize(512);
    EXPECT_EQ(seen, old_seed);
    EXPECT_EQ(fs::file_size(p), 512u);
    EXPECT_NE(read_file(p), old_seed);
}

// A seed file that another user owns is neither read (it could steer the
// pool) nor written (they could read what the pool gave out), even when its
// mode would let us.
TEST_F(SeedFileTest, AnotherUsersSeedFileIsNeitherReadNorWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another user";
    const std::string p = path("random.bin");
    const std::vector<uint8_t> theirs = pattern_bytes(512, 11);
    write_file(p, theirs);
    constexpr uid_t nobody = 65534;
    ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
    RandomState s{};
    EXPECT_EQ(random_seed_pool(&s, p.c_str()), 0);
    random_save(&s, p.c_str());
    EXPECT_EQ(read_file(p), theirs);
    struct stat info {};
    ASSERT_EQ(::stat(p.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"random.bin"});
    random_clear(&s);
}

TEST_F(SeedFileTest, CommandOutputIsAddedInPiecesCutAtNul)
{
    // A line of 2500 bytes with a NUL at 1500: fgets gives 0..998, 999..1997
    // (kept only up to the NUL), 1998..2499 with its newline; then a short
    // line with a NUL, and a last line without newline.
    std::vector<uint8_t> output = pattern_bytes(2500, 5);
    for (auto& b : output)
        b = static_cast<uint8_t>(b == 0 || b == '\n' ? 'x' : b);
    output[1500] = 0;
    output.back() = '\n';
    const std::string tail("ab\0cd\nend", 9);
    output.insert(output.end(), tail.begin(), tail.end());
    const std::string p = path("output.bin");
    write_file(p, output);

    std::vector<uint8_t> expected_noise(output.begin(), output.begin() + 1500);
    expected_noise.insert(expected_noise.end(), output.begin() + 1998, output.begin() + 2500);
    for (const char* piece : {"ab", "end"})
        expected_noise.insert(expected_noise.end(), piece, piece + std::strlen(piece));

    RandomState expected = patterned_state();
    RandomState s = expected;
    random_add_noise(&expected, expected_noise.data(), static_cast<uint32_t>(expected_noise.size()));
    random_add_command_output(&s, ("cat '" + p + "'").c_str());
    EXPECT_TRUE(same_record(s, expected));
}

TEST_F(SeedFileTest, CommandLineGoesThroughTheShell)
{
    struct Case {
        const char* command;
        const char* noise;
    };
    for (const Case& c : {Case{"printf 'one\\ntwo\\n' | tr a-z A-Z", "ONE\nTWO\n"},
                          Case{"printf 'x\\000y\\n'", "x"},
                          Case{"no-such-noise-command-here 2>/dev/null", ""},
                          Case{"exit 3", ""}}) {
        RandomState expected = patterned_state();
        expected.add_position = 100;
        RandomState s = expected;
        random_add_noise(&expected, c.noise, static_cast<uint32_t>(std::strlen(c.noise)));
        random_add_command_output(&s, c.command);
        EXPECT_TRUE(same_record(s, expected)) << c.command;
    }
}

namespace {

// A clock that reads its answers from a list, counting the reads.
struct ScriptedClock {
    std::vector<uint32_t> times;
    size_t reads = 0;

    static uint32_t now(void* context)
    {
        auto* self = static_cast<ScriptedClock*>(context);
        return self->times.at(self->reads++);
    }
};

}  // namespace

TEST(RandomNoiseCommands, LaterCommandsStartOnlyWithin29Seconds)
{
    const char* const commands[] = {"printf A", "printf B", "printf C", "printf D"};
    struct Case {
        std::vector<uint32_t> times;  // t0, then one read before each later command
        const char* noise;
    };
    const Case cases[] = {
        {{100, 100, 110, 129}, "ABCD"},
        {{100, 129, 130, 129}, "ABD"},
        {{100, 130, 140, 150}, "A"},
        {{100, 99, 100, 101}, "ACD"},  // clock set back: the unsigned difference is huge
        {{0xfffffff0, 0x0000000a, 0x0000000d, 0x0000000e}, "ABC"},  // wrap-around
    };
    for (const Case& c : cases) {
        RandomState expected = patterned_state();
        RandomState s = expected;
        random_add_noise(&expected, c.noise, static_cast<uint32_t>(std::strlen(c.noise)));
        ScriptedClock clock{c.times};
        random_run_noise_commands(&s, commands, NoiseClock{ScriptedClock::now, &clock});
        EXPECT_EQ(clock.reads, 4u) << c.noise;
        EXPECT_TRUE(same_record(s, expected)) << c.noise;
    }
}
