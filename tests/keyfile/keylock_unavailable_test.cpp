// A key file that cannot be locked (a file system without locks, a key that
// cannot be opened as its lock needs) is used without the lock, never a
// lock-out; any other failure of the lock stays a failure.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/fault_inject.h"
#include "common/temp_dir.h"
#include "keyfile/keylock.h"
#include "keyfile_fixture.h"

namespace {

// The index in calls of the n-th (from 0) call of a kind.
size_t index_of(const std::vector<FaultCall>& calls, FaultCall call, int n = 0)
{
    for (size_t i = 0; i < calls.size(); i++)
        if (calls[i] == call && n-- == 0)
            return i;
    return calls.size();
}

struct LockFault {
    const char* name;
    FaultCall call;
    int nth;  // which call of that kind
    int error;
    LockResult result;
};

const LockFault LOCK_FAULTS[] = {
    {"no_locks", FaultCall::flock, 0, ENOLCK, LOCK_UNAVAILABLE},
    {"locks_not_supported", FaultCall::flock, 0, EOPNOTSUPP, LOCK_UNAVAILABLE},
    {"key_cannot_be_opened", FaultCall::openat, 0, EACCES, LOCK_UNAVAILABLE},
    {"read_only_file_system", FaultCall::openat, 0, EROFS, LOCK_UNAVAILABLE},
    {"lock_fails_otherwise", FaultCall::flock, 0, EIO, LOCK_FAILED},
};

TEST(KeyLockUnavailable, IsToldApartFromAFailureAndHoldsNothing)
{
    const TempDir dir;
    const std::string key = dir.file("identity");
    write_bytes(key, {'k', 'e', 'y'});
    struct stat info;
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    std::vector<FaultCall> calls;
    {
        const FaultScope scope;
        fault_record();
        KeyLock lock;
        ASSERT_EQ(keyfile_lock(key.c_str(), &lock), LOCK_HELD);
        calls = fault_recorded();
    }
    for (const LockFault& fault : LOCK_FAULTS) {
        SCOPED_TRACE(fault.name);
        const size_t at = index_of(calls, fault.call, fault.nth);
        ASSERT_LT(at, calls.size());
        KeyLock lock;
        LockResult result;
        int error = 0;
        {
            const FaultScope scope;
            fault_inject(Fault{at, fault.error, 0});
            result = keyfile_lock(key.c_str(), &lock);
            error = errno;
        }
        EXPECT_EQ(result, fault.result);
        EXPECT_EQ(error, fault.error);
        EXPECT_EQ(lock.fd, -1);
        // Without the lock, what was found at the name is still told.
        EXPECT_EQ(lock.identity == file_identity(info), result == LOCK_UNAVAILABLE);
    }
}

// Over NFS a lock needs the key open for writing (flock on a read-only
// descriptor fails with EBADF): a 0400 key cannot be opened so, and is used
// without the lock. Permission bits do not stop root, so under root this
// runs as an unprivileged user.
TEST(KeyLockUnavailable, AReadOnlyKeyWhereTheLockNeedsWritingIsUsedWithoutIt)
{
    const TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string key = dir.file("identity");
    write_bytes(key, {'k', 'e', 'y'});
    ASSERT_EQ(::chmod(key.c_str(), 0400), 0);
    std::vector<FaultCall> calls;
    {
        const FaultScope scope;
        fault_record();
        KeyLock lock;
        ASSERT_EQ(keyfile_lock(key.c_str(), &lock), LOCK_HELD);
        calls = fault_recorded();
    }
    const size_t first_lock = index_of(calls, FaultCall::flock);
    ASSERT_LT(first_lock, calls.size());
    const ChildResult child = run_in_child([&key, first_lock] {
        constexpr uid_t nobody = 65534;
        if (::geteuid() == 0 &&
            (::chown(key.c_str(), nobody, nobody) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            return 10;
        const FaultScope scope;
        fault_inject(Fault{first_lock, EBADF, 0});
        KeyLock lock;
        const LockResult result = keyfile_lock(key.c_str(), &lock);
        return result == LOCK_UNAVAILABLE && errno == EACCES && lock.fd == -1 ? 0 : 20 + static_cast<int>(result);
    });
    EXPECT_EQ(child.status, 0);
}

}  // namespace
