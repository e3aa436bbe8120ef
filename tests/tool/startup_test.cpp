// What the tool does to its own process at start-up: no core file even where
// the limit and the machine would write one, nothing of a passphrase left in
// memory once it has been used, no stdio buffer keeping a piped passphrase.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tool/harness.h"
#include "tool/keys.h"
#include "support/secret.h"
#include "tool/terminal/prompt.h"
#include "tool/startup.h"

namespace {

// In a child before exec: core files as large as the hard limit allows.
void allow_core_files()
{
    rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CORE, &limit) != 0) {
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
    }
}

std::vector<std::string> core_files(const std::string& dir)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("core", 0) == 0)
            found.push_back(name);
    }
    return found;
}

// Whether a plain program that dies of SIGQUIT in dir, with the limit
// raised as for the tool below, leaves a core file there.
bool cores_land_in(const std::string& dir)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        allow_core_files();
        ::execl("/bin/sh", "sh", "-c", "kill -s QUIT $$", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto cores = core_files(dir);
    for (const auto& core : cores)
        std::filesystem::remove(dir + "/" + core);
    return WIFSIGNALED(status) && WCOREDUMP(status) && !cores.empty();
}

std::string core_pattern()
{
    std::ifstream in("/proc/sys/kernel/core_pattern");
    std::string pattern;
    std::getline(in, pattern);
    return pattern;
}

// The soft core file limit of a running process, from /proc/<pid>/limits.
std::string core_limit_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Max core file size", 0) == 0) {
            std::istringstream fields(line.substr(std::strlen("Max core file size")));
            std::string soft;
            fields >> soft;
            return soft;
        }
    return "";
}

// -p on the known protected key, stopped at the new passphrase prompt: the
// old passphrase has been typed and used, the key is open.
std::unique_ptr<PtyChild> at_new_passphrase_prompt(const FakeUser& user, const std::string& key)
{
    auto child = spawn_morvik_on_pty(user, {"-p", "-f", key}, allow_core_files);
    EXPECT_TRUE(child->expect("Enter old passphrase: "));
    child->send(KNOWN_PASSPHRASE + "\r");
    EXPECT_TRUE(child->expect("Enter new passphrase (empty for no passphrase): "));
    return child;
}

TEST(NoCoreFile, QuitAtThePromptLeavesNone)
{
    FakeUser user;
    const std::string key = install_known_key(user, "cipher1-idea.key");
    const std::string before = read_file(key);
    auto child = at_new_passphrase_prompt(user, key);
    EXPECT_EQ(core_limit_of(child->pid()), "0");
    child->send("\x1c");  // Ctrl-\: SIGQUIT, whose default action dumps core
    const RunResult run = child->wait();
    EXPECT_EQ(run.signal, SIGQUIT);
    for (const std::string& core : core_files(user.work())) {
        ADD_FAILURE() << "a core file was written: " << core;
        // At least the passphrase that was used must not be in it.
        EXPECT_EQ(read_file(user.work() + "/" + core).find(KNOWN_PASSPHRASE), std::string::npos);
    }
    EXPECT_EQ(read_file(key), before);
    // Only where a plain program's core does land there does the missing
    // core file show anything.
    if (!cores_land_in(user.work()))
        GTEST_SKIP() << "this machine writes no core file into the working directory (core_pattern '"
                     << core_pattern() << "'): only the core limit of 0 was checked";
}

// Every writable mapping of a process (the huge reservations of a sanitizer
// runtime skipped). 1 when needle is in one, 0 when not, -1 when the memory
// cannot be read here (a non-dumpable process needs the ptrace capability).
int memory_holds(pid_t pid, const std::string& needle)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    const int mem = ::open((proc + "/mem").c_str(), O_RDONLY);
    if (mem < 0)
        return -1;
    std::ifstream maps(proc + "/maps");
    int found = 0;
    bool read_any = false;
    for (std::string line; std::getline(maps, line) && found == 0;) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3 || perms[1] != 'w')
            continue;
        if (end - start > (256ul << 20))
            continue;
        std::string bytes(end - start, '\0');
        const ssize_t got = ::pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(start));
        if (got <= 0)
            continue;
        read_any = true;
        bytes.resize(static_cast<size_t>(got));
        found = bytes.find(needle) != std::string::npos ? 1 : 0;
    }
    ::close(mem);
    return read_any ? found : -1;
}

// Once the old passphrase has opened the key, no copy of it is left
// anywhere in the process: not in the prompt's storage, the heap, the stack
// (MD5's working block) or GMP's released integers.
TEST(NoSecretLeft, OldPassphraseIsGoneOnceUsed)
{
    FakeUser user;
    const std::string key = install_known_key(user, "cipher1-idea.key");
    auto child = at_new_passphrase_prompt(user, key);
    const int held = memory_holds(child->pid(), KNOWN_PASSPHRASE);
    if (held < 0)
        GTEST_SKIP() << "the memory of a non-dumpable process cannot be read here";
    EXPECT_EQ(held, 0);
    // The key itself is open, so the scan does see the process's secrets:
    // the comment stands for what is in memory.
    EXPECT_EQ(memory_holds(child->pid(), KNOWN_COMMENT), 1);
}

// Without a terminal the passphrase comes through standard input, whose
// stdio buffer would keep the whole line (and what follows) unwiped.
TEST(NoSecretLeft, PipedPassphraseStaysOutOfTheStdioBuffer)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setsid();  // no controlling terminal: the prompt reads standard input
        int fds[2];
        const std::string input = "piped secret words\nnext line\n";
        if (::pipe(fds) != 0 || ::write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            ::_exit(3);
        ::close(fds[1]);
        ::dup2(fds[0], 0);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 2);
        morvik_protect_process();
        SecretText passphrase = SecretText::adopt(prompt_passphrase("Passphrase: "));
        const bool right = passphrase.held() && passphrase.view() == "piped secret words";
        passphrase.reset();
        const std::string_view buffer(stdin->_IO_buf_base,
                                      static_cast<size_t>(stdin->_IO_buf_end - stdin->_IO_buf_base));
        ::_exit(!right ? 2 : buffer.find("secret") != std::string_view::npos ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the passphrase is in the buffer; 2: wrong passphrase read";
}

}  // namespace
