// Temporary files beside a name: made unseen, locked by their maker for as
// long as they exist, put in without ever replacing what is at a free name,
// and, when a run was killed, removed by the next run for that name, and
// nothing else with them. And which directories are /dev.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/file_setup.h"
#include "common/temp_dir.h"
#include "support/dir_entry.h"

namespace {

void put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t file_mode_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

const std::vector<uint8_t> BYTES = {'n', 'e', 'w', '\n'};

struct NameCase {
    const char* entry;
    bool ours;
};

TEST(TempFileName, IsTheLeafCutTo200BytesTheMarkAndSixLettersOrDigits)
{
    const std::string long_leaf(250, 'k');
    const std::string cut = "." + std::string(200, 'k') + ".morvik-";
    const NameCase cases[] = {
        {".key.morvik-Ab3dE9", true},
        {".key.morvik-ABCDE", false},     // five
        {".key.morvik-ABCDEF1", false},   // seven
        {".key.morvik-ABC-EF", false},    // not a letter or digit
        {".key.morvik-ABC.EF", false},
        {".key.AbCdEf", false},           // the pattern of earlier versions
        {".key.pub.morvik-ABCDEF", false},  // the ".pub"'s, not the key's
        {"key.morvik-ABCDEF", false},
        {".key.lock", false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(temp_file_name_of(c.entry, "key"), c.ours);
    }
    EXPECT_TRUE(temp_file_name_of(cut + "Zz0Zz0", long_leaf));
    EXPECT_FALSE(temp_file_name_of("." + long_leaf + ".morvik-Zz0Zz0", long_leaf));
}

// Holds a flock on path in a child process, as a live run holds its
// temporary file, until the object ends.
class HeldElsewhere {
public:
    explicit HeldElsewhere(const std::string& path)
    {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release_), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            const int fd = ::open(path.c_str(), O_RDONLY);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'H' : 'F';
            char ignored;
            ::_exit(::write(ready[1], &held, 1) == 1 && ::read(release_[0], &ignored, 1) >= 0 ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char held = 0;
        EXPECT_EQ(::read(ready[0], &held, 1), 1);
        EXPECT_EQ(held, 'H');
        ::close(ready[0]);
    }
    ~HeldElsewhere()
    {
        ::close(release_[1]);
        ::waitpid(pid_, nullptr, 0);
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
};

struct SweepCase {
    const char* name;
    std::function<bool(const TempDir&)> make;  // false: cannot be made here
    bool removed;
    std::string leaf = "key";                  // whose leftovers are looked for
};

void PrintTo(const SweepCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string LEFTOVER = ".key.morvik-Ab3dE9";

const SweepCase SWEEP_CASES[] = {
    {"own_leftover", [](const TempDir& d) { put(d.file(LEFTOVER), "old key"); return true; }, true},
    {"own_leftover_of_a_long_name",
     [](const TempDir& d) {
         put(d.file("." + std::string(200, 'k') + ".morvik-Ab3dE9"), "old key");
         return true;
     },
     true, std::string(250, 'k')},
    {"old_pattern", [](const TempDir& d) { put(d.file(".key.Ab3dE9"), "old key"); return true; }, false},
    {"other_name", [](const TempDir& d) { put(d.file(".other.morvik-Ab3dE9"), "x"); return true; }, false},
    {"pub_of_the_key", [](const TempDir& d) { put(d.file(".key.pub.morvik-Ab3dE9"), "x"); return true; }, false},
    {"link", [](const TempDir& d) { return ::symlink("target", d.file(LEFTOVER).c_str()) == 0; }, false},
    {"directory", [](const TempDir& d) { return ::mkdir(d.file(LEFTOVER).c_str(), 0700) == 0; }, false},
    {"fifo", [](const TempDir& d) { return ::mkfifo(d.file(LEFTOVER).c_str(), 0600) == 0; }, false},
    {"socket", [](const TempDir& d) { return make_socket(d.file(LEFTOVER)); }, false},
    {"another_users_file",
     [](const TempDir& d) {
         put(d.file(LEFTOVER), "theirs");
         return ::geteuid() == 0 && ::chown(d.file(LEFTOVER).c_str(), 65534, 65534) == 0;
     },
     false},
};

class TempFileSweep : public testing::TestWithParam<SweepCase> {};

// Only our own regular files of the pattern go; anything else stays as it
// is (a link's target included).
TEST_P(TempFileSweep, RemovesOnlyTheLeftoversOfEndedRuns)
{
    const TempDir dir;
    put(dir.file("key"), "the key");
    put(dir.file("target"), "kept");
    if (!GetParam().make(dir))
        GTEST_SKIP() << "cannot make " << GetParam().name << " here";
    std::vector<std::string> before = directory_entries(dir.path());
    DirEntry entry;
    ASSERT_EQ(dir_entry_open(dir.file("key").c_str(), &entry), 1);
    temp_file_sweep(entry.dir_fd, {GetParam().leaf});
    std::vector<std::string> after = directory_entries(dir.path());
    if (GetParam().removed) {
        EXPECT_EQ(after.size() + 1, before.size());
        EXPECT_EQ(after, (std::vector<std::string>{"key", "target"}));
    } else {
        EXPECT_EQ(after, before);
    }
    EXPECT_EQ(content(dir.file("key")), "the key");
    EXPECT_EQ(content(dir.file("target")), "kept");
}

INSTANTIATE_TEST_SUITE_P(Cases, TempFileSweep, testing::ValuesIn(SWEEP_CASES),
                         [](const testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

// A temporary file that its maker still holds locked belongs to a live run
// and stays; once the maker has ended, it goes.
TEST(TempFileSweep, LeavesATemporaryFileItsRunStillHolds)
{
    const TempDir dir;
    put(dir.file(LEFTOVER), "being written");
    DirEntry entry;
    ASSERT_EQ(dir_entry_open(dir.file("key").c_str(), &entry), 1);
    {
        const HeldElsewhere live_run(dir.file(LEFTOVER));
        temp_file_sweep(entry.dir_fd, {"key"});
        EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{LEFTOVER});
    }
    temp_file_sweep(entry.dir_fd, {"key"});
    EXPECT_TRUE(directory_entries(dir.path()).empty());
}

// An unnamed temporary file is seen by nobody until it is put in; it is
// locked by its maker all along, before and after; at a free name it is
// linked in, and a name that was taken meanwhile is never replaced.
TEST(TempFile, IsUnseenLockedAndNeverReplacesAtAFreeName)
{
    const UmaskGuard mask(022);
    const TempDir dir;
    DirEntry entry;
    ASSERT_EQ(dir_entry_open(dir.file("out").c_str(), &entry), 1);
    TempFile temp;
    ASSERT_EQ(temp_file_create(entry.dir_fd, "out", 0600, &temp), 1);
    ASSERT_EQ(temp_file_fill(&temp, BYTES, 0640), 1);
    if (!temp.unnamed)
        GTEST_SKIP() << "this file system has no unnamed files";
    EXPECT_TRUE(directory_entries(dir.path()).empty());
    auto locked_by_maker = [&temp] {
        const int other = ::open(("/proc/self/fd/" + std::to_string(temp.fd)).c_str(), O_RDONLY);
        const bool locked = other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(other);
        return locked;
    };
    EXPECT_TRUE(locked_by_maker());

    put(dir.file("out"), "someone else's");
    errno = 0;
    EXPECT_EQ(temp_file_place_new(&temp, "out"), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(content(dir.file("out")), "someone else's");
    EXPECT_EQ(temp_file_place_over(&temp, "out"), 1);
    EXPECT_EQ(content(dir.file("out")), "new\n");
    EXPECT_EQ(file_mode_of(dir.file("out")), 0640u);
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"out"});
    EXPECT_TRUE(locked_by_maker());
}

TEST(DirEntry, UnderDevIsDevAndWhatLiesBelowIt)
{
    struct Case {
        std::string dir;
        bool under_dev;
    };
    const TempDir temp;
    ASSERT_EQ(::mkdir(temp.file("dev").c_str(), 0700), 0);
    const Case cases[] = {
        {"/dev", true}, {"/dev/pts", true}, {"/", false}, {temp.path(), false}, {temp.file("dev"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        struct stat info;
        if (::stat(c.dir.c_str(), &info) != 0)
            continue;  // no /dev/pts here
        DirEntry entry;
        ASSERT_EQ(dir_entry_open((c.dir + "/name").c_str(), &entry), 1);
        EXPECT_EQ(dir_entry_under_dev(entry.dir_fd), c.under_dev);
    }
}

}  // namespace
