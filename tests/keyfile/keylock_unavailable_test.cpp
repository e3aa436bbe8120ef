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

}  // namespace
