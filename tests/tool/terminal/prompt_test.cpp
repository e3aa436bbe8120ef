// The passphrase prompt, called in a child process whose controlling
// terminal is a new pseudo-terminal (or, for the fallback, one with no
// terminal at all and standard input from a pipe).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "support/wipe.h"
#include "support/xmalloc.h"
#include "tool/harness.h"
#include "tool/terminal/prompt.h"

namespace {

const char* const PROMPT = "Secret: ";

// What the child saw: whether the reader's area was all zero afterwards,
// whether the prompt gave a null pointer, the passphrase, and (for the
// fallback) the next line left on standard input.
struct PromptOutcome {
    bool area_wiped = false;
    bool null = false;
    std::string passphrase;
    std::string next_line;
};

bool area_is_zero()
{
    for (char c : prompt_passphrase_area())
        if (c != '\0')
            return false;
    return true;
}

// In the child: prompt, then report to fd and end. With read_next the next
// line of standard input is reported as well.
[[noreturn]] void prompt_and_report(int fd, bool read_next = false)
{
    char* passphrase = prompt_passphrase(PROMPT);
    std::string report;
    report += area_is_zero() ? '1' : '0';
    report += passphrase == nullptr ? 'N' : 'S';
    if (passphrase != nullptr) {
        report += passphrase;
        secure_wipe_string(passphrase);
        xfree(passphrase);
    }
    report += '\0';
    char line[256];
    if (read_next && std::fgets(line, sizeof line, stdin) != nullptr)
        report += line;
    if (::write(fd, report.data(), report.size()) < 0)
        ::_exit(3);
    ::_exit(0);
}

PromptOutcome read_report(int fd)
{
    std::string report;
    char chunk[512];
    pollfd wanted{fd, POLLIN, 0};
    while (::poll(&wanted, 1, 20000) > 0) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        report.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    PromptOutcome outcome;
    if (report.size() < 2)
        return outcome;
    outcome.area_wiped = report[0] == '1';
    outcome.null = report[1] == 'N';
    const size_t nul = report.find('\0', 2);
    outcome.passphrase = report.substr(2, nul - 2);
    if (nul != std::string::npos)
        outcome.next_line = report.substr(nul + 1);
    return outcome;
}

struct Pipe {
    int fds[2];
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
};

// A prompt on a terminal: the child's end of the report pipe is kept in it.
std::unique_ptr<PtyChild> spawn_prompt(Pipe& report, const std::function<void()>& before = {})
{
    auto child = std::make_unique<PtyChild>([&report, before] {
        ::close(report.fds[0]);
        if (before)
            before();
        prompt_and_report(report.fds[1]);
    });
    ::close(report.fds[1]);
    return child;
}

bool echo_off(const termios& mode)
{
    return (mode.c_lflag & (ECHO | ICANON)) == 0;
}

struct KeysCase {
    const char* name;
    std::string keys;
    std::string passphrase;
};

void PrintTo(const KeysCase& c, std::ostream* os)
{
    *os << c.name;
}


class TerminalKeys : public testing::TestWithParam<KeysCase> {};

TEST_P(TerminalKeys, GiveThePassphraseWithoutEcho)
{
    Pipe report;
    auto child = spawn_prompt(report);
    const termios before = child->initial_mode();
    ASSERT_TRUE(child->expect(PROMPT));
    EXPECT_TRUE(echo_off(child->terminal_mode()));
    child->send(GetParam().keys);
    const PromptOutcome outcome = read_report(report.fds[0]);
    const RunResult run = child->wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(outcome.null);
    EXPECT_EQ(outcome.passphrase, GetParam().passphrase);
    EXPECT_TRUE(outcome.area_wiped);
    // Nothing typed shows: the prompt, then the line end written after the end key.
    EXPECT_EQ(child->screen(), std::string(PROMPT) + "\n");
    EXPECT_EQ(child->terminal_mode().c_lflag, before.c_lflag);
}

const std::string TWO_HUNDRED = [] {
    std::string s;
    for (int i = 0; i < 200; ++i)
        s += static_cast<char>('!' + i % 90);
    return s;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalKeys,
    testing::Values(KeysCase{"carriage_return", "abc\r", "abc"},
                    KeysCase{"line_feed", "abc\n", "abc"},
                    KeysCase{"empty", "\r", ""},
                    KeysCase{"backspace", "abc\bd\r", "abd"},
                    KeysCase{"delete", "abc\x7f" "d\r", "abd"},
                    KeysCase{"backspace_on_nothing", "\b\x7f" "ab\r", "ab"},
                    KeysCase{"escape", "abc\x1bxy\r", "xy"},
                    KeysCase{"ctrl_u", "abc\x15xy\r", "xy"},
                    KeysCase{"spaces_and_high_bytes", " a b \xc3\xa9\r", " a b \xc3\xa9"},
                    KeysCase{"two_hundred_keep_128", TWO_HUNDRED + "\r", TWO_HUNDRED.substr(0, 128)},
                    KeysCase{"backspace_after_limit", TWO_HUNDRED.substr(0, 130) + "\bz\r",
                             TWO_HUNDRED.substr(0, 127) + "z"}),
    [](const testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.name); });

struct SignalCase {
    const char* name;
    std::string key;  // typed; empty: sent with kill
    int signo;
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}


class TerminalSignal : public testing::TestWithParam<SignalCase> {};

// The process dies by the signal, with the terminal as it was before.
TEST_P(TerminalSignal, RestoresTheTerminalAndDiesByIt)
{
    Pipe report;
    const int signo = GetParam().signo;
    auto child = spawn_prompt(report, [signo] {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        // As a shell starts the tool, whatever this test process ignores
        // (SIGPIPE, once a run has written to a pipe).
        std::signal(signo, SIG_DFL);
    });
    const termios before = child->initial_mode();
    ASSERT_TRUE(child->expect(PROMPT));
    child->send("half");
    if (GetParam().key.empty())
        ::kill(child->pid(), GetParam().signo);
    else
        child->send(GetParam().key);
    const RunResult run = child->wait();
    ::close(report.fds[0]);
    EXPECT_EQ(run.signal, GetParam().signo);
    const termios after = child->terminal_mode();
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalSignal,
                         testing::Values(SignalCase{"ctrl_c", "\x03", SIGINT},
                                         SignalCase{"ctrl_backslash", "\x1c", SIGQUIT},
                                         SignalCase{"hangup", "", SIGHUP},
                                         SignalCase{"terminate", "", SIGTERM},
                                         SignalCase{"alarm", "", SIGALRM},
                                         SignalCase{"user1", "", SIGUSR1},
                                         SignalCase{"user2", "", SIGUSR2},
                                         SignalCase{"virtual_timer", "", SIGVTALRM},
                                         SignalCase{"profiling_timer", "", SIGPROF},
                                         SignalCase{"cpu_limit", "", SIGXCPU},
                                         SignalCase{"file_size_limit", "", SIGXFSZ},
                                         SignalCase{"broken_pipe", "", SIGPIPE},
                                         SignalCase{"poll", "", SIGPOLL},
                                         SignalCase{"power", "", SIGPWR},
                                         SignalCase{"real_time_first", "", SIGRTMIN},
                                         SignalCase{"real_time_last", "", SIGRTMAX}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

// A signal the caller ignores (nohup, say) stays ignored: the prompt goes on.
TEST(TerminalSignalIgnored, PromptGoesOn)
{
    Pipe report;
    auto child = spawn_prompt(report, [] { std::signal(SIGTERM, SIG_IGN); });
    ASSERT_TRUE(child->expect(PROMPT));
    child->send("ab");
    ::kill(child->pid(), SIGTERM);
    child->send("cd\r");
    const PromptOutcome outcome = read_report(report.fds[0]);
    EXPECT_EQ(child->wait().status, 0);
    EXPECT_EQ(outcome.passphrase, "abcd");
}

// Ctrl-Z: this child's process group has no job-control shell, so the stop
// itself is dropped by the system; the prompt starts over, echo off again,
// without the keys typed before.
TEST(TerminalStop, PromptStartsOverWithEchoOff)
{
    Pipe report;
    auto child = spawn_prompt(report);
    ASSERT_TRUE(child->expect(PROMPT));
    child->send("xx\x1a");
    ASSERT_TRUE(child->expect(PROMPT));
    EXPECT_TRUE(echo_off(child->terminal_mode()));
    child->send("ok\r");
    const PromptOutcome outcome = read_report(report.fds[0]);
    EXPECT_EQ(child->wait().status, 0);
    EXPECT_EQ(outcome.passphrase, "ok");
    EXPECT_TRUE(child->terminal_mode().c_lflag & ECHO);
}

// Ctrl-Z under job control: a small shell (the session leader) runs the
// prompt as a job in its own process group; the job really stops, the
// terminal echoes while it is stopped, and after it is continued in the
// foreground the prompt is shown again with echo off.
TEST(TerminalStop, UnderJobControlStopsWithEchoAndResumesQuiet)
{
    Pipe report, events, go;
    auto child = std::make_unique<PtyChild>([&report, &events, &go] {
        ::close(report.fds[0]);
        ::close(events.fds[0]);
        ::close(go.fds[1]);
        std::signal(SIGTTOU, SIG_IGN);  // the shell hands the terminal back and forth
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::tcsetpgrp(0, ::getpgrp());
            std::signal(SIGTTOU, SIG_DFL);
            prompt_and_report(report.fds[1]);
        }
        ::setpgid(job, job);
        ::tcsetpgrp(0, job);
        int status = 0;
        ::waitpid(job, &status, WUNTRACED);
        const char stopped = WIFSTOPPED(status) ? 'S' : 'X';
        ::tcsetpgrp(0, ::getpgrp());
        if (::write(events.fds[1], &stopped, 1) != 1 || stopped != 'S')
            ::_exit(2);
        char ignored;
        if (::read(go.fds[0], &ignored, 1) != 1)
            ::_exit(3);
        ::tcsetpgrp(0, job);
        ::kill(-job, SIGCONT);
        ::waitpid(job, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
    });
    ::close(report.fds[1]);
    ::close(events.fds[1]);
    ::close(go.fds[0]);

    ASSERT_TRUE(child->expect(PROMPT));
    child->send("xx\x1a");
    pollfd wanted{events.fds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&wanted, 1, 20000), 1);
    char event = 0;
    ASSERT_EQ(::read(events.fds[0], &event, 1), 1);
    ASSERT_EQ(event, 'S');
    EXPECT_TRUE(child->terminal_mode().c_lflag & ECHO);
    EXPECT_EQ(::write(go.fds[1], "c", 1), 1);
    ASSERT_TRUE(child->expect(PROMPT));
    EXPECT_TRUE(echo_off(child->terminal_mode()));
    child->send("ok\r");
    const PromptOutcome outcome = read_report(report.fds[0]);
    EXPECT_EQ(child->wait().status, 0);
    EXPECT_EQ(outcome.passphrase, "ok");
    EXPECT_TRUE(child->terminal_mode().c_lflag & ECHO);
    ::close(events.fds[0]);
    ::close(go.fds[1]);
}

// No terminal at all: the child has none, its standard input is a pipe.
PromptOutcome prompt_without_terminal(const std::string& input, std::string& err)
{
    Pipe in, errors, report;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::dup2(in.fds[0], 0);
        ::dup2(errors.fds[1], 2);
        ::close(in.fds[1]);
        ::close(errors.fds[0]);
        ::close(report.fds[0]);
        prompt_and_report(report.fds[1], true);
    }
    ::close(in.fds[0]);
    ::close(errors.fds[1]);
    ::close(report.fds[1]);
    EXPECT_EQ(::write(in.fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in.fds[1]);
    const PromptOutcome outcome = read_report(report.fds[0]);
    char chunk[512];
    ssize_t n;
    while ((n = ::read(errors.fds[0], chunk, sizeof chunk)) > 0)
        err.append(chunk, static_cast<size_t>(n));
    ::close(errors.fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return outcome;
}

struct InputCase {
    const char* name;
    std::string input;
    bool null;
    std::string passphrase;
    std::string next_line;
    std::string err;
};

void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name;
}


class StandardInput : public testing::TestWithParam<InputCase> {};

TEST_P(StandardInput, ServesWhenThereIsNoTerminal)
{
    const InputCase& c = GetParam();
    std::string err;
    const PromptOutcome outcome = prompt_without_terminal(c.input, err);
    EXPECT_EQ(outcome.null, c.null);
    EXPECT_EQ(outcome.passphrase, c.passphrase);
    EXPECT_EQ(outcome.next_line, c.next_line);
    EXPECT_TRUE(outcome.area_wiped);
    EXPECT_EQ(err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardInput,
    testing::Values(
        InputCase{"line", "pass word\nnext\n", false, "pass word", "next\n", "Secret: \r\n"},
        InputCase{"crlf_is_one_end", "pass\r\nnext\n", false, "pass", "next\n", "Secret: \r\n"},
        InputCase{"lone_cr_ends", "pass\rnext\n", false, "pass", "next\n", "Secret: \r\n"},
        InputCase{"empty_line", "\nnext\n", false, "", "next\n", "Secret: \r\n"},
        InputCase{"editing_keys", "abc\bd\x1bxy\x7fz\n", false, "xz", "", "Secret: \r\n"},
        InputCase{"two_hundred_keep_128", TWO_HUNDRED + "\nnext\n", false, TWO_HUNDRED.substr(0, 128),
                  "next\n", "Secret: \r\n"},
        InputCase{"last_line_without_newline", "partial", false, "partial", "", "Secret: "},
        InputCase{"end_of_input", "", true, "", "", "Secret: "}),
    [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

}  // namespace
