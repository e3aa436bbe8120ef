#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/log.h"

namespace {

TEST(LogError, EachCallPrintsOneLine)
{
    testing::internal::CaptureStderr();
    log_error("Key length %d is insufficient for %s.", 10, "IDEA");
    log_error("second");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Key length 10 is insufficient for IDEA.\nsecond\n");
}

TEST(LogDebug, PrintsNothing)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    log_debug("keyfile: bad magic %s (%d bytes)", "x", 33);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(FatalExitDeathTest, MessageOnStderrAndStatus255)
{
    EXPECT_EXIT(fatal_exit("cipher_name: bad cipher number: %d", 6), testing::ExitedWithCode(255),
                "^cipher_name: bad cipher number: 6\n$");
    EXPECT_EXIT(fatal_exit("plain text"), testing::ExitedWithCode(255), "^plain text\n$");
}

// Standard output that a command wrote but had not flushed still reaches its
// file, after the message: both streams go to one file here so the order shows.
TEST(FatalExitDeathTest, PendingStandardOutputIsFlushedAfterTheMessage)
{
    const std::string path = testing::TempDir() + "morvik_fatal_exit_" + std::to_string(::getpid());
    std::remove(path.c_str());
    EXPECT_EXIT(
        {
            if (std::freopen(path.c_str(), "w", stdout) == nullptr || ::dup2(::fileno(stdout), 2) < 0)
                std::_Exit(3);
            std::printf("Generating p: ....");  // fully buffered: a file
            fatal_exit("xmalloc: out of memory (allocating %d bytes)", 42);
        },
        testing::ExitedWithCode(255), "");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "xmalloc: out of memory (allocating 42 bytes)\nGenerating p: ....");
    std::remove(path.c_str());
}

}  // namespace
