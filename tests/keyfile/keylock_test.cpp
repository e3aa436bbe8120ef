// The lock per key, on the key file itself: a second run waits briefly and
// then gives up, never undoing the first; a key replaced while a run waits
// is locked anew; no lock file is ever made, a name with no file needs no
// lock, and nothing at the key's name or beside it is followed, opened
// when it is no file, or able to hold a run up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "keyfile/keylock.h"
#include "keyfile_fixture.h"
#include "common/file_setup.h"

extern char** environ;

namespace {

int64_t now_ms()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// A process holding the key's lock until it is told to let go, or for
// hold_ms when that is given.
class OtherRun {
public:
    explicit OtherRun(const std::string& key, long hold_ms = -1)
    {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release_), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            KeyLock lock;
            const char held = keyfile_lock(key.c_str(), &lock) == LOCK_HELD ? 'H' : 'F';
            if (::write(ready[1], &held, 1) != 1)
                ::_exit(2);
            if (hold_ms >= 0) {
                const struct timespec pause = {hold_ms / 1000, (hold_ms % 1000) * 1000 * 1000};
                ::nanosleep(&pause, nullptr);
                ::_exit(0);  // the lock goes with the process
            }
            char ignored;
            const ssize_t got = ::read(release_[0], &ignored, 1);
            ::_exit(got == 1 ? 0 : 3);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char held = 0;
        EXPECT_EQ(::read(ready[0], &held, 1), 1);
        EXPECT_EQ(held, 'H');
        ::close(ready[0]);
        if (hold_ms >= 0) {
            // It lets go by itself; nothing is to be told.
            ::close(release_[1]);
            release_[1] = -1;
        }
    }
    ~OtherRun()
    {
        release();
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    OtherRun(const OtherRun&) = delete;
    OtherRun& operator=(const OtherRun&) = delete;

    void release()
    {
        if (release_[1] >= 0) {
            EXPECT_EQ(::write(release_[1], "r", 1), 1);
            ::close(release_[1]);
            release_[1] = -1;
        }
    }
    // Still holding: it has not ended.
    bool alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
};

const std::vector<uint8_t> KEY_BYTES = {'k', 'e', 'y', 0, 1};

FileIdentity identity_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return file_identity(info);
}

TEST(KeyLock, ASecondRunWaitsBrieflyThenGivesUpAndTheFirstKeepsIt)
{
    const TempDir dir;
    const std::string key = dir.file("identity");
    write_bytes(key, KEY_BYTES);
    OtherRun first(key);
    KeyLock second;
    const int64_t start = now_ms();
    EXPECT_EQ(keyfile_lock(key.c_str(), &second), LOCK_BUSY);
    EXPECT_GE(now_ms() - start, KEYFILE_LOCK_WAIT_MS);
    EXPECT_EQ(second.fd, -1);
    EXPECT_TRUE(first.alive());
    // The first still has it: a third try from this process fails too.
    KeyLock third;
    EXPECT_EQ(keyfile_lock(key.c_str(), &third), LOCK_BUSY);
    first.release();
    EXPECT_EQ(keyfile_lock(key.c_str(), &third), LOCK_HELD);
    EXPECT_EQ(third.identity, identity_of(key));
}

TEST(KeyLock, ARunFinishingWithinTheWaitLetsTheNextGoOn)
{
    const TempDir dir;
    const std::string key = dir.file("identity");
    write_bytes(key, KEY_BYTES);
    constexpr long HOLD_MS = 300;  // well within the wait
    const int64_t start = now_ms();
    OtherRun first(key, HOLD_MS);
    KeyLock second;
    EXPECT_EQ(keyfile_lock(key.c_str(), &second), LOCK_HELD);
    EXPECT_GE(now_ms() - start, HOLD_MS);  // it did wait for the first
}

// A run that replaces the key renames a new file over it; a run that was
// waiting for the old file's lock then holds a file no longer at the name,
// and must lock the new one instead (here while the first still holds the
// new file, as a saving run holds its own new file until its pair is in).
TEST(KeyLock, AKeyReplacedWhileARunWaitsIsLockedAnew)
{
    const TempDir dir;
    const std::string key = dir.file("identity");
    write_bytes(key, KEY_BYTES);
    OtherRun first(key);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t waiting = ::fork();
    ASSERT_GE(waiting, 0);
    if (waiting == 0) {
        KeyLock lock;
        const LockResult result = keyfile_lock(key.c_str(), &lock);
        const uint64_t said[3] = {static_cast<uint64_t>(result), lock.identity.device, lock.identity.inode};
        ::_exit(::write(report[1], said, sizeof said) == sizeof said ? 0 : 1);
    }
    ::close(report[1]);
    const struct timespec pause = {0, 200L * 1000 * 1000};
    ::nanosleep(&pause, nullptr);  // it is waiting now
    write_bytes(dir.file("new"), KEY_BYTES);
    const int new_file = ::open(dir.file("new").c_str(), O_RDONLY);
    ASSERT_GE(new_file, 0);
    ASSERT_EQ(::flock(new_file, LOCK_EX), 0);
    ASSERT_EQ(::rename(dir.file("new").c_str(), key.c_str()), 0);
    first.release();
    ::nanosleep(&pause, nullptr);
    ::close(new_file);  // the replacing run is done
    uint64_t said[3] = {};
    EXPECT_EQ(::read(report[0], said, sizeof said), static_cast<ssize_t>(sizeof said));
    ::close(report[0]);
    ::waitpid(waiting, nullptr, 0);
    EXPECT_EQ(said[0], static_cast<uint64_t>(LOCK_HELD));
    const FileIdentity now = identity_of(key);
    EXPECT_EQ(said[1], now.device);
    EXPECT_EQ(said[2], now.inode);
}

// No lock file: a key file that is there is locked in place, a name with
// nothing at it needs no lock, and the directory holds afterwards what it
// held before. Lock files of earlier versions, whatever they are and
// whoever holds them, mean nothing now.
TEST(KeyLock, MakesNoLockFileAndOldLockFilesMeanNothing)
{
    const TempDir dir;
    const std::string key = dir.file("identity");
    write_bytes(key, KEY_BYTES);
    write_bytes(dir.file(".identity.lock"), {});
    ASSERT_EQ(::mkfifo(dir.file(".work.lock").c_str(), 0600), 0);
    const int old_lock = ::open(dir.file(".identity.lock").c_str(), O_RDONLY);
    ASSERT_GE(old_lock, 0);
    ASSERT_EQ(::flock(old_lock, LOCK_EX), 0);  // as a run of an earlier version would hold it
    const std::vector<std::string> before = directory_entries(dir.path());
    {
        KeyLock lock;
        const int64_t start = now_ms();
        EXPECT_EQ(keyfile_lock(key.c_str(), &lock), LOCK_HELD);
        EXPECT_LT(now_ms() - start, KEYFILE_LOCK_WAIT_MS);
        KeyLock absent;
        EXPECT_EQ(keyfile_lock(dir.file("work").c_str(), &absent), LOCK_NO_FILE);
        EXPECT_EQ(absent.fd, -1);
    }
    ::close(old_lock);
    EXPECT_EQ(directory_entries(dir.path()), before);
    EXPECT_EQ(read_bytes(key), KEY_BYTES);
}

// The noise commands and any other child must not carry the lock on after
// the run that took it has let it go.
TEST(KeyLock, IsNotInheritedByChildProcesses)
{
    const TempDir dir;
    const std::string key = dir.file("identity");
    write_bytes(key, KEY_BYTES);
    pid_t child = -1;
    {
        KeyLock lock;
        ASSERT_EQ(keyfile_lock(key.c_str(), &lock), LOCK_HELD);
        char sleep_path[] = "/bin/sleep";
        char seconds[] = "30";
        char* const argv[] = {sleep_path, seconds, nullptr};
        ASSERT_EQ(::posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
    }
    KeyLock next;
    EXPECT_EQ(keyfile_lock(key.c_str(), &next), LOCK_HELD);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

struct TrapCase {
    const char* name;
    std::function<bool(const TempDir&)> make;  // makes dir/identity
};

void PrintTo(const TrapCase& c, std::ostream* os)
{
    *os << c.name;
}

const TrapCase TRAPS[] = {
    {"link_to_a_file", [](const TempDir& d) { return ::symlink("victim", d.file("identity").c_str()) == 0; }},
    {"dangling_link", [](const TempDir& d) { return ::symlink("created", d.file("identity").c_str()) == 0; }},
    // Opened for reading, a FIFO with no writer would not block (O_NONBLOCK),
    // but it is not even opened.
    {"fifo", [](const TempDir& d) { return ::mkfifo(d.file("identity").c_str(), 0600) == 0; }},
    {"directory", [](const TempDir& d) { return ::mkdir(d.file("identity").c_str(), 0700) == 0; }},
    {"socket", [](const TempDir& d) { return make_socket(d.file("identity")); }},
};

class KeyLockTrap : public testing::TestWithParam<TrapCase> {};

// No regular file at the key's name: nothing to lock; nothing there is
// followed, opened or changed, and nothing is made.
TEST_P(KeyLockTrap, NeedsNoLockAndIsLeftAlone)
{
    const TempDir dir;
    write_bytes(dir.file("victim"), {1, 2, 3});
    if (!GetParam().make(dir))
        GTEST_SKIP() << "cannot make " << GetParam().name << " here";
    const std::vector<std::string> before = directory_entries(dir.path());
    KeyLock lock;
    EXPECT_EQ(keyfile_lock(dir.file("identity").c_str(), &lock), LOCK_NO_FILE);
    EXPECT_EQ(lock.fd, -1);
    EXPECT_EQ(read_bytes(dir.file("victim")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(directory_entries(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyLockTrap, testing::ValuesIn(TRAPS),
                         [](const testing::TestParamInfo<TrapCase>& info) { return std::string(info.param.name); });

TEST(KeyLock, NoSuchDirectoryFails)
{
    const TempDir dir;
    KeyLock lock;
    errno = 0;
    EXPECT_EQ(keyfile_lock(dir.file("missing/identity").c_str(), &lock), LOCK_FAILED);
    EXPECT_EQ(errno, ENOENT);
}

// A key file in a directory the user cannot write is locked all the same:
// nothing needs to be made for it. Permission bits do not stop root, so
// under root this runs as an unprivileged user.
TEST(KeyLock, ReadOnlyDirectory)
{
    const TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    const std::string sub = dir.file("keys");
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    write_bytes(sub + "/present", KEY_BYTES);
    ASSERT_EQ(::chmod((sub + "/present").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(sub.c_str(), 0500), 0);
    const ChildResult child = run_in_child([&sub] {
        constexpr uid_t nobody = 65534;
        if (::geteuid() == 0 && (::chown(sub.c_str(), nobody, nobody) != 0 ||
                                 ::chown((sub + "/present").c_str(), nobody, nobody) != 0 ||
                                 ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            return 10;
        KeyLock present;
        if (keyfile_lock((sub + "/present").c_str(), &present) != LOCK_HELD)
            return 11;
        KeyLock absent;
        if (keyfile_lock((sub + "/absent").c_str(), &absent) != LOCK_NO_FILE)
            return 12;
        return 0;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(directory_entries(sub), std::vector<std::string>{"present"});
}

// Another user cannot hold the lock of a key file: they cannot open it.
// (Root is that other user here, made unprivileged in a child.)
TEST(KeyLock, AnotherUserCannotHoldIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string key = dir.file("identity");
    write_bytes(key, KEY_BYTES);
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
    const ChildResult other = run_in_child([&key] {
        constexpr uid_t nobody = 65534;
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            return 10;
        const int fd = ::open(key.c_str(), O_RDONLY | O_NONBLOCK);
        return fd < 0 && errno == EACCES ? 0 : 11;
    });
    EXPECT_EQ(other.status, 0);
    KeyLock lock;
    EXPECT_EQ(keyfile_lock(key.c_str(), &lock), LOCK_HELD);
}

}  // namespace
