// Saving replaces a key file only once the new one is safely on disk: a
// failure leaves the old file byte for byte and no stray temporary file.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_setup.h"
#include "keyfile/keyfile.h"
#include "keyfile_fixture.h"
#include "support/xmalloc.h"

namespace {

const std::vector<uint8_t> OLD_CONTENTS = {'o', 'l', 'd', ' ', 'k', 'e', 'y', 0, 1, 2, 3};

mode_t mode_of(const std::string& path)
{
    struct stat info;
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

bool is_symlink(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Saves the vector key at path; the result, and errno when it failed.
std::pair<int, int> save(const std::string& path, const char* passphrase = "pw")
{
    const VectorKey k;
    RandomState pool = pool_giving(k.check[0], k.check[1]);
    errno = 0;
    const int result = keyfile_save_private(path.c_str(), passphrase, &k.key, k.comment.c_str(), &pool);
    return {result, result == 1 ? 0 : errno};
}

// Whether path holds a key file that loads with passphrase "pw".
bool loads(const std::string& path)
{
    RSAPrivateKey key;
    if (keyfile_load_private(path.c_str(), "pw", &key, nullptr) != 1)
        return false;
    rsa_clear_private_key(&key);
    return true;
}

}  // namespace

TEST(KeyfileSafeSave, NewAndReplacedFilesEndWithMode0600)
{
    TempDir dir;
    const std::string path = dir.file("identity");
    {
        UmaskGuard mask(0277);  // would leave the owner without write permission
        EXPECT_EQ(save(path).first, 1);
        EXPECT_EQ(mode_of(path), 0600u);
    }
    write_bytes(path, OLD_CONTENTS);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(save(path).first, 1);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_TRUE(loads(path));
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"identity"});
}

// A symbolic link at the name is replaced by the new key file, never
// written through: a link planted there cannot send the key elsewhere.
TEST(KeyfileSafeSave, SymbolicLinkAtTheNameIsReplacedNeverFollowed)
{
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0700), 0);
    const std::string target = dir.file("real/identity");
    write_bytes(target, OLD_CONTENTS);
    ASSERT_EQ(::symlink("real/identity", dir.file("key").c_str()), 0);

    EXPECT_EQ(save(dir.file("key")).first, 1);
    EXPECT_FALSE(is_symlink(dir.file("key")));
    EXPECT_TRUE(loads(dir.file("key")));
    EXPECT_EQ(mode_of(dir.file("key")), 0600u);
    EXPECT_EQ(read_bytes(target), OLD_CONTENTS);

    // A link to a file that does not exist yet, or a loop of links, is
    // replaced the same way; nothing is created where they point.
    ASSERT_EQ(::symlink(dir.file("real/new").c_str(), dir.file("dangling").c_str()), 0);
    EXPECT_EQ(save(dir.file("dangling")).first, 1);
    EXPECT_FALSE(is_symlink(dir.file("dangling")));
    EXPECT_EQ(directory_entries(dir.file("real")), std::vector<std::string>{"identity"});
    ASSERT_EQ(::symlink("loop-b", dir.file("loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", dir.file("loop-b").c_str()), 0);
    EXPECT_EQ(save(dir.file("loop-a")).first, 1);
    EXPECT_TRUE(loads(dir.file("loop-a")));
}

TEST(KeyfileSafeSave, FailuresReportErrnoAndLeaveNothingBehind)
{
    TempDir dir;
    EXPECT_EQ(save(dir.file("no-such-dir/identity")), std::make_pair(0, ENOENT));

    ASSERT_EQ(::mkdir(dir.file("a-directory").c_str(), 0700), 0);
    EXPECT_EQ(save(dir.file("a-directory")), std::make_pair(0, EEXIST));
    EXPECT_EQ(save(dir.file("a-directory/")).first, 0);
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a-directory"});
    EXPECT_TRUE(directory_entries(dir.file("a-directory")).empty());
}

TEST(KeyfileSafeSave, WriteFailureKeepsTheOldFileByteForByte)
{
    TempDir dir;
    const std::string path = dir.file("identity");
    write_bytes(path, OLD_CONTENTS);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // A file size limit below the key file's size makes the write fail with
    // EFBIG part way through: the save ignores SIGXFSZ itself meanwhile, so
    // the signal neither ends the process nor leaves the temporary file.
    const ChildResult child = run_in_child([&] {
        ::signal(SIGXFSZ, SIG_DFL);
        const struct rlimit limit = {100, 100};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        const auto [result, error] = save(path);
        struct sigaction after {};
        ::sigaction(SIGXFSZ, nullptr, &after);
        if (after.sa_handler != SIG_DFL)
            return 4;  // the old disposition must be back
        return result == 0 && error == EFBIG ? 0 : 2;
    });
    EXPECT_EQ(child.status, 0) << "expected result 0 with EFBIG; " << child.error_output;
    EXPECT_EQ(read_bytes(path), OLD_CONTENTS);
    EXPECT_EQ(mode_of(path), 0640u);
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"identity"});
}

TEST(KeyfileSafeSave, FullFileSystemKeepsTheOldFileByteForByte)
{
    TempDir dir;
    const std::string mount_point = dir.file("small");
    ASSERT_EQ(::mkdir(mount_point.c_str(), 0700), 0);
    // The mount lives in the child's own mount namespace and ends with it.
    const ChildResult child = run_in_child([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16k") != 0)
            return 77;
        const std::string path = mount_point + "/identity";
        write_bytes(path, OLD_CONTENTS);
        {
            std::ofstream filler(mount_point + "/filler", std::ios::binary);
            const std::vector<char> block(1024, 'f');
            for (int i = 0; i < 64 && filler.write(block.data(), 1024); i++)
                filler.flush();
        }
        const auto [result, error] = save(path);
        if (result != 0 || error != ENOSPC) {
            std::fprintf(stderr, "save gave %d, %s\n", result, std::strerror(error));
            return 2;
        }
        if (read_bytes(path) != OLD_CONTENTS) {
            std::fprintf(stderr, "old file changed\n");
            return 3;
        }
        if (directory_entries(mount_point) != std::vector<std::string>{"filler", "identity"}) {
            std::fprintf(stderr, "stray files left\n");
            return 4;
        }
        return 0;
    });
    if (child.status == 77)
        GTEST_SKIP() << "cannot mount a small file system here";
    EXPECT_EQ(child.status, 0) << child.error_output;
}
