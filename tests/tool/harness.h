// Running the real morvik binary in tests: a fake user whose home is a
// temporary directory (the user database is replaced through nss_wrapper, so
// the real home is never touched), plain runs through pipes with no
// controlling terminal, and runs on a pseudo-terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content, mode_t mode = 0644);
bool file_exists(const std::string& path);
mode_t file_mode(const std::string& path);  // permission bits

// Where nss_wrapper lives; empty when it is not installed.
std::string nss_wrapper_library();

// What gethostname answers in the runs.
inline constexpr const char* FAKE_HOST_NAME = "testhost.example";

// The current uid as a user "tester" whose home is <root>/home (created),
// or, with in_database false, a user database without the current uid.
// Runs start in <root>/work (created), so relative names stay inside.
class FakeUser {
public:
    explicit FakeUser(bool in_database = true, const std::string& home = "");
    const std::string& home() const { return home_; }
    const std::string& work() const { return work_; }
    std::string path(const std::string& relative) const { return root_.path() + "/" + relative; }
    std::vector<std::string> environment() const;

    // Runs of this user from now on also preload library (after
    // nss_wrapper), and have the variable name set to value (replacing what
    // an earlier call set).
    void add_preload(const std::string& library) { preloads_ += ":" + library; }
    void set_variable(const std::string& name, const std::string& value);

private:
    TempDir root_;
    std::string home_;
    std::string work_;
    std::string preloads_;
    std::vector<std::string> variables_;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it
    std::string out;
    std::string err;       // standard error but its warnings
    std::string warnings;  // the lines of standard error that begin with "warning: "
};

std::string morvik_binary();

// The key derivation cost (--kdf-cost) the runs below give a command that
// writes a key file, unless its arguments name one: the floor, so no
// warning is drawn, at about 24 ms a derivation.
inline constexpr int TEST_KDF_COST = 14;

// Runs morvik with args (argv[0] is argv0 when given; "--kdf-cost
// TEST_KDF_COST" goes first when the command writes a key file), no controlling
// terminal, standard input fed from input. The tool's warnings (a small key,
// a weak passphrase) are lines of their own on standard error: they are
// kept apart in warnings, so that what a command is meant to print can be
// compared as it is. in_child, when given, runs in the
// child just before the exec, with the standard streams already in place
// (to close one, set a limit, install a filter).
RunResult run_morvik(const FakeUser& user, const std::vector<std::string>& args,
                     const std::string& input = "", const std::string& argv0 = "",
                     const std::function<void()>& in_child = {});

// run_morvik with morvik started by another program: wrapper holds that
// program's path and arguments, to which morvik's path and args are added
// (a tracer that injects failures, say).
RunResult run_morvik_under(const FakeUser& user, const std::vector<std::string>& wrapper,
                           const std::vector<std::string>& args, const std::string& input = "",
                           const std::string& argv0 = "", const std::function<void()>& in_child = {});

// A child process whose controlling terminal and standard streams are a new
// pseudo-terminal. The test keeps the terminal's slave side open as well, so
// its settings can be read after the child is gone.
class PtyChild {
public:
    // body runs in the child after the terminal is set up; it must not return.
    explicit PtyChild(const std::function<void()>& body);
    ~PtyChild();
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    // Reads terminal output until text appears after what earlier calls
    // consumed (CRs ignored). False after timeout_ms without it.
    bool expect(const std::string& text, int timeout_ms = 20000);
    void send(const std::string& keys);
    // Waits for the child to end, collecting the rest of its output.
    RunResult wait(int timeout_ms = 60000);
    const std::string& screen() const { return screen_; }  // all output, CRs removed
    std::string unread() const { return screen_.substr(consumed_); }
    termios terminal_mode() const;
    // The terminal's settings before the child started.
    const termios& initial_mode() const { return initial_mode_; }
    pid_t pid() const { return pid_; }

private:
    bool pump(int timeout_ms);

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    termios initial_mode_{};
    std::string screen_;
    size_t consumed_ = 0;
};

// morvik with args on a pseudo-terminal, as user; in_child as for run_morvik.
std::unique_ptr<PtyChild> spawn_morvik_on_pty(const FakeUser& user, const std::vector<std::string>& args,
                                              const std::function<void()>& in_child = {});
