// The lock per key: a second run waits briefly and then gives up, never
// undoing the first; the lock needs no key file, leaves nothing that could
// stop a later run, and cannot be turned into a trap.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "keyfile/keylock.h"
#include "keyfile_fixture.h"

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

TEST(KeyLock, ASecondRunWaitsBrieflyThenGivesUpAndTheFirstKeepsIt)
{
    const TempDir dir;
    const std::string key = dir.file("identity");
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
}

TEST(KeyLock, ARunFinishingWithinTheWaitLetsTheNextGoOn)
{
    const TempDir dir;
    const std::string key = dir.file("identity");
    constexpr long HOLD_MS = 300;  // well within the wait
    const int64_t start = now_ms();
    OtherRun first(key, HOLD_MS);
    KeyLock second;
    EXPECT_EQ(keyfile_lock(key.c_str(), &second), LOCK_HELD);
    EXPECT_GE(now_ms() - start, HOLD_MS);  // it did wait for the first
}

TEST(KeyLock, NeedsNoKeyFileAndLeavesOnlyAnEmptyLockFile)
{
    const TempDir dir;
    const std::string key = dir.file("identity");
    {
        KeyLock lock;
        ASSERT_EQ(keyfile_lock(key.c_str(), &lock), LOCK_HELD);
        // Another key in the same directory has its own lock.
        KeyLock other;
        EXPECT_EQ(keyfile_lock(dir.file("work").c_str(), &other), LOCK_HELD);
    }
    EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{".identity.lock", ".work.lock"}));
    struct stat info;
    ASSERT_EQ(::lstat(dir.file(".identity.lock").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 0);
    // A lock file left behind (by a run that was killed, say) stops nobody.
    KeyLock again;
    EXPECT_EQ(keyfile_lock(key.c_str(), &again), LOCK_HELD);
}

// The noise commands and any other child must not carry the lock on after
// the run that took it has let it go.
TEST(KeyLock, IsNotInheritedByChildProcesses)
{
    const TempDir dir;
    const std::string key = dir.file("identity");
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
    std::function<void(const TempDir&)> make;  // makes dir/.identity.lock
    int error;
};

void PrintTo(const TrapCase& c, std::ostream* os)
{
    *os << c.name;
}

const TrapCase TRAPS[] = {
    {"link_to_a_file",
     [](const TempDir& d) { ASSERT_EQ(::symlink("victim", d.file(".identity.lock").c_str()), 0); }, ELOOP},
    {"dangling_link",
     [](const TempDir& d) { ASSERT_EQ(::symlink("created", d.file(".identity.lock").c_str()), 0); }, ELOOP},
    {"fifo", [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.file(".identity.lock").c_str(), 0600), 0); }, ENOLCK},
    {"directory", [](const TempDir& d) { ASSERT_EQ(::mkdir(d.file(".identity.lock").c_str(), 0700), 0); }, EISDIR},
};

class KeyLockTrap : public testing::TestWithParam<TrapCase> {};

// Nothing at the lock file's name is followed, written or waited on.
TEST_P(KeyLockTrap, IsRefusedWithoutTouchingIt)
{
    const TempDir dir;
    write_bytes(dir.file("victim"), {1, 2, 3});
    GetParam().make(dir);
    const std::vector<std::string> before = directory_entries(dir.path());
    KeyLock lock;
    errno = 0;
    EXPECT_EQ(keyfile_lock(dir.file("identity").c_str(), &lock), LOCK_FAILED);
    EXPECT_EQ(errno, GetParam().error);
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

// A directory the user cannot write: an existing lock file is still locked
// (through a read-only descriptor); none can be created. Permission bits do
// not stop root, so under root this runs as an unprivileged user.
TEST(KeyLock, ReadOnlyDirectory)
{
    const TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    const std::string sub = dir.file("keys");
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    write_bytes(sub + "/.present.lock", {});
    ASSERT_EQ(::chmod((sub + "/.present.lock").c_str(), 0400), 0);
    ASSERT_EQ(::chmod(sub.c_str(), 0500), 0);
    const ChildResult child = run_in_child([&sub] {
        constexpr uid_t nobody = 65534;
        if (::geteuid() == 0 && (::chown(sub.c_str(), nobody, nobody) != 0 ||
                                 ::chown((sub + "/.present.lock").c_str(), nobody, nobody) != 0 ||
                                 ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            return 10;
        KeyLock present;
        if (keyfile_lock((sub + "/present").c_str(), &present) != LOCK_HELD)
            return 11;
        KeyLock absent;
        errno = 0;
        if (keyfile_lock((sub + "/absent").c_str(), &absent) != LOCK_FAILED || errno != EACCES)
            return 12;
        return 0;
    });
    EXPECT_EQ(child.status, 0);
}

}  // namespace
