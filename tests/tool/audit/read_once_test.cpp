// What an audit reads, taken once: a regular file reached again (a
// symbolic link, a hard link, a bind mount, a second name) is left out and
// counted; the same key in several files is one record with several
// places, and only a key with nothing of its own to report joins another.
#include <gtest/gtest.h>

#include <gmp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "tool/audit/inputs.h"
#include "tool/harness.h"
#include "tool/keys.h"

namespace {

// A key of the known modulus with another exponent than the known key's:
// a different key, a record of its own.
std::string other_exponent_line(const std::string& comment)
{
    return "1024 65537 " + KNOWN_N + " " + comment + "\n";
}

// Reads each of names as morvik -a reads its arguments. Standard error
// (where nothing here should be said) is kept out of the test's log.
AuditInputs read_all(const std::vector<std::string>& names)
{
    AuditInputs inputs;
    testing::internal::CaptureStderr();
    for (const std::string& name : names)
        audit_read_input(&inputs, name.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    return inputs;
}

std::vector<std::string> more_places(const AuditInputs& inputs, size_t key)
{
    std::vector<std::string> names;
    const auto found = inputs.more_places.find(key);
    if (found != inputs.more_places.end())
        for (const AuditPlace& place : found->second)
            names.push_back(inputs.name(place));
    return names;
}

TEST(ReadOnce, LinksAndSecondNamesAreLeftOut)
{
    TempDir root;
    const std::string keys = root.file("keys");
    ASSERT_EQ(::mkdir(keys.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(root.file("outside").c_str(), 0700), 0);
    write_file(keys + "/a.pub", known_public_line("a"));
    write_file(keys + "/b.pub", other_exponent_line("b"));
    write_file(keys + "/copy.pub", known_public_line("copy"));  // another file: read, its key joins a.pub's
    write_file(root.file("outside/c.pub"), known_public_line("c"));
    ASSERT_EQ(::symlink("a.pub", (keys + "/link.pub").c_str()), 0);
    ASSERT_EQ(::link((keys + "/b.pub").c_str(), (keys + "/hard.pub").c_str()), 0);
    // A link to a directory is not followed, and one to nothing is nothing.
    ASSERT_EQ(::symlink("../outside", (keys + "/up").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (keys + "/dangling.pub").c_str()), 0);

    const AuditInputs inputs = read_all({keys, keys + "/a.pub", keys + "/link.pub", root.file("outside/c.pub")});
    ASSERT_EQ(inputs.keys.size(), 2u);
    EXPECT_EQ(inputs.name(inputs.keys[0]), keys + "/a.pub:1");
    EXPECT_EQ(inputs.name(inputs.keys[1]), keys + "/b.pub:1");
    // hard.pub and link.pub in the walk, a.pub and link.pub named again.
    EXPECT_EQ(inputs.read_already, 4u);
    EXPECT_EQ(more_places(inputs, 0), (std::vector<std::string>{keys + "/copy.pub:1", root.file("outside/c.pub:1")}));
    EXPECT_EQ(more_places(inputs, 1), std::vector<std::string>{});
    EXPECT_EQ(inputs.unreadable, 0u);
}

// A pipe gives other bytes each time it is read: naming it twice is two
// inputs, never one left out.
TEST(ReadOnce, APipeIsReadEachTime)
{
    TempDir root;
    const std::string fifo = root.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    AuditInputs inputs;
    testing::internal::CaptureStderr();
    audit_read_input(&inputs, fifo.c_str());
    audit_read_input(&inputs, fifo.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(inputs.read_already, 0u);
    // Nothing was written to it: each reading found no key, and says so.
    EXPECT_EQ(inputs.not_keys, 2u) << said;
}

// A tree bind-mounted at a second place in the walk is read at the first
// alone. The mount is made in a child in a mount namespace of its own, so
// nothing outside sees it; where that is not allowed the test is skipped.
TEST(ReadOnce, ABindMountIsReadOnce)
{
    TempDir root;
    const std::string tree = root.file("tree");
    ASSERT_EQ(::mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tree + "/keys").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tree + "/mirror").c_str(), 0700), 0);
    write_file(tree + "/keys/a.pub", known_public_line("a"));
    write_file(tree + "/keys/b.pub", other_exponent_line("b"));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string answer = "skip";
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount((tree + "/keys").c_str(), (tree + "/mirror").c_str(), nullptr, MS_BIND, nullptr) == 0) {
            AuditInputs inputs;
            audit_read_input(&inputs, tree.c_str());
            answer = std::to_string(inputs.keys.size()) + " " + std::to_string(inputs.read_already) + " " +
                     std::to_string(inputs.more_places.size()) + " " + std::to_string(inputs.unreadable);
        }
        (void)!::write(pipe_fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    char buffer[64];
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string answer(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    if (answer == "skip")
        GTEST_SKIP() << "no private mount namespace here";
    // Two keys from keys/, both files of mirror/ left out, no key met twice.
    EXPECT_EQ(answer, "2 2 0 0");
}

// Which records are one key: the same modulus and exponent, and private
// values that agree when both have them.
TEST(ReadOnce, WhichKeysJoinAnEarlierOne)
{
    enum class Values : uint8_t { none, own, swapped, other_d };
    struct Case {
        const char* what;
        unsigned long e_first, e_second;  // 0: a bare modulus
        Values first, second;
        bool joined;
    };
    const Case cases[] = {
        {"the same public key", 65537, 65537, Values::none, Values::none, true},
        {"another exponent", 65537, 3, Values::none, Values::none, false},
        {"a bare modulus twice", 0, 0, Values::none, Values::none, false},
        {"a .pub, then its private key", 65537, 65537, Values::none, Values::own, true},
        {"a private key, then its .pub", 65537, 65537, Values::own, Values::none, true},
        {"the private key with p and q swapped", 65537, 65537, Values::own, Values::swapped, true},
        {"a private key with another d", 65537, 65537, Values::own, Values::other_d, false},
    };
    const auto make = [](unsigned long e, Values values) {
        AuditedKey key;
        mpz_set_str(key.n.v, KNOWN_N.c_str(), 10);
        if (e != 0)
            mpz_set_ui(key.e.emplace().v, e);
        if (values != Values::none) {
            key.private_values = std::make_unique<AuditPrivateValues>();
            mpz_set_ui(key.private_values->d.v, values == Values::other_d ? 9 : 7);
            mpz_set_ui(key.private_values->p.v, values == Values::swapped ? 13 : 11);
            mpz_set_ui(key.private_values->q.v, values == Values::swapped ? 11 : 13);
        }
        return key;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AuditInputs inputs;
        inputs.sources = {"first", "second"};
        AuditedKey first = make(c.e_first, c.first);
        ASSERT_FALSE(audit_key_seen_before(&inputs, &first));
        inputs.keys.push_back(std::move(first));
        AuditedKey second = make(c.e_second, c.second);
        second.source = 1;
        second.line = 4;
        EXPECT_EQ(audit_key_seen_before(&inputs, &second), c.joined);
        EXPECT_EQ(more_places(inputs, 0), c.joined ? std::vector<std::string>{"second:4"} : std::vector<std::string>{});
        // The record keeps private values from whichever place had them.
        const bool any_private = c.first != Values::none || c.second != Values::none;
        if (c.joined) {
            EXPECT_EQ(inputs.keys[0].private_values != nullptr, any_private);
        }
    }
    // Two private keys of one modulus and exponent stay two records; their
    // public half then joins the first of them.
    AuditInputs inputs;
    inputs.sources = {"right", "wrong", "pub"};
    for (const Values values : {Values::own, Values::other_d, Values::none}) {
        AuditedKey key = make(65537, values);
        key.source = static_cast<uint32_t>(inputs.keys.size());
        if (!audit_key_seen_before(&inputs, &key))
            inputs.keys.push_back(std::move(key));
    }
    EXPECT_EQ(inputs.keys.size(), 2u);
    EXPECT_EQ(more_places(inputs, 0), std::vector<std::string>{"pub:0"});
}

}  // namespace
