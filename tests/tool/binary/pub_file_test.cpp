// The ".pub" file is replaced through a temporary file and a rename: a
// symbolic link planted at its name is replaced, never written through, and
// an existing file keeps its permission bits as a rewrite in place would.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool/harness.h"
#include "tool/keys.h"

namespace {

bool is_symlink(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

mode_t current_umask()
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

TEST(PubFile, PlantedLinkIsReplacedNotWrittenThrough)
{
    for (const bool new_key : {true, false}) {
        SCOPED_TRACE(new_key ? "new key" : "-c");
        FakeUser user;
        give_seed_file(user);
        const std::string key = user.work() + "/key";
        const std::string victim = user.path("victim");
        write_file(victim, "someone else's file\n", 0644);
        ASSERT_EQ(::symlink(victim.c_str(), (key + ".pub").c_str()), 0);
        if (!new_key)
            install_known_key(user, "cipher0-none.key");
        const std::vector<std::string> args =
            new_key ? std::vector<std::string>{"-b", "512", "-f", key, "-P", "", "-C", "new"}
                    : std::vector<std::string>{"-c", "-f", key, "-C", "new"};
        const RunResult run = run_morvik(user, args);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(read_file(victim), "someone else's file\n");
        EXPECT_FALSE(is_symlink(key + ".pub"));
        const LoadedKey loaded = load_key(key, "");
        ASSERT_TRUE(loaded.ok);
        EXPECT_EQ(read_file(key + ".pub"), public_line_of(loaded));
        EXPECT_EQ(file_mode(key + ".pub"), 0666u & ~current_umask());
    }
}

TEST(PubFile, ExistingFileKeepsItsBits)
{
    FakeUser user;
    const std::string key = install_known_key(user, "cipher0-none.key");
    write_file(key + ".pub", "old line\n", 0640);
    const RunResult run = run_morvik(user, {"-c", "-f", key, "-C", "new"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(key + ".pub"), known_public_line("new"));
    EXPECT_EQ(file_mode(key + ".pub"), 0640u);
}

}  // namespace
