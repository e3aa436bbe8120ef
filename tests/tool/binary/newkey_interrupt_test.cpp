// Ctrl-C while a key is being generated: the prime search may be running on
// worker threads then, and the process must still end at once, by the
// signal, with nothing written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include "tool/harness.h"

namespace {

void give_seed_file(const FakeUser& user)
{
    ::mkdir((user.home() + "/zef").c_str(), 0755);
    write_file(user.home() + "/zef/random.bin", std::string(512, '\x5a'), 0600);
}

}  // namespace

TEST(NewKeyInterrupt, CtrlCDuringGenerationEndsTheProcessAtOnce)
{
    FakeUser user;
    give_seed_file(user);
    const std::string key = user.work() + "/big";
    // A 16384-bit key takes far longer than the bound below on any machine.
    auto child = spawn_morvik_on_pty(user, {"-b", "16384", "-f", key, "-P", "", "-C", "c"});
    ASSERT_TRUE(child->expect("Generating p:  ", 60000)) << child->screen();
    ASSERT_TRUE(child->expect(".", 60000)) << child->screen();  // the search is under way
    const auto sent = std::chrono::steady_clock::now();
    child->send("\x03");
    const RunResult run = child->wait(30000);
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(run.signal, SIGINT) << child->screen();
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(child->unread().find("Key generation complete."), std::string::npos);
    EXPECT_FALSE(file_exists(key));
    EXPECT_FALSE(file_exists(key + ".pub"));
}
