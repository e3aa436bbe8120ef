#include "tool/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The sealed format's default cost takes 0.6 s and 256 MiB a file; runs
// that write a key file (a new key, -p, -c, -i) get the documented option
// for the lowest cost written without a warning, unless the test gives a
// cost itself. Runs of the other commands, which take no such option, and
// runs that name an option in a form of their own are left as they are.
std::vector<std::string> with_test_cost(const std::vector<std::string>& args)
{
    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        const bool other_command = arg.rfind("-l", 0) == 0 || arg.rfind("-e", 0) == 0 || arg.rfind("-a", 0) == 0 ||
                                   arg == "--fingerprint" || arg.rfind("--export", 0) == 0 || arg == "--audit";
        if (other_command || arg.rfind("--kdf-cost", 0) == 0 || arg == "--help" || arg == "--version")
            return args;
    }
    std::vector<std::string> costed{"--kdf-cost", std::to_string(TEST_KDF_COST)};
    costed.insert(costed.end(), args.begin(), args.end());
    return costed;
}

// In a forked child: exec morvik (under wrapper, when one is given: its
// program and arguments come first) or report why not.
[[noreturn]] void exec_morvik(const FakeUser& user, const std::vector<std::string>& args, const std::string& argv0,
                              const std::vector<std::string>& wrapper = {})
{
    std::vector<std::string> argv = wrapper;
    argv.push_back(argv0.empty() ? morvik_binary() : argv0);
    const std::vector<std::string> costed = with_test_cost(args);
    argv.insert(argv.end(), costed.begin(), costed.end());
    std::vector<std::string> env = user.environment();
    ::signal(SIGPIPE, SIG_DFL);  // the test process ignores it; morvik must not inherit that
    if (::chdir(user.work().c_str()) < 0)
        ::_exit(126);
    const std::string binary = wrapper.empty() ? morvik_binary() : wrapper.front();
    ::execve(binary.c_str(), c_strings(argv).data(), c_strings(env).data());
    ::_exit(127);
}

// Moves the "warning: " lines of result.err to result.warnings.
void separate_warnings(RunResult& result)
{
    std::string rest;
    size_t at = 0;
    while (at < result.err.size()) {
        size_t end = result.err.find('\n', at);
        end = end == std::string::npos ? result.err.size() : end + 1;
        const std::string line = result.err.substr(at, end - at);
        (line.rfind("warning: ", 0) == 0 ? result.warnings : rest) += line;
        at = end;
    }
    result.err = rest;
}

void decode_status(int status, RunResult& result)
{
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.status = -1;
        result.signal = WTERMSIG(status);
    }
}

}  // namespace

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& content, mode_t mode)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        check(out.good(), "write_file");
    }
    ::chmod(path.c_str(), mode);
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

mode_t file_mode(const std::string& path)
{
    struct stat st;
    check(::stat(path.c_str(), &st) == 0, "stat");
    return st.st_mode & 07777;
}

std::string nss_wrapper_library()
{
    for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/libnss_wrapper.so",
                                  "/usr/lib/aarch64-linux-gnu/libnss_wrapper.so",
                                  "/usr/lib64/libnss_wrapper.so", "/usr/lib/libnss_wrapper.so"})
        if (file_exists(candidate))
            return candidate;
    return "";
}

std::string morvik_binary()
{
    return std::string(MORVIK_BINARY_DIR) + "/morvik";
}

FakeUser::FakeUser(bool in_database, const std::string& home)
{
    home_ = home.empty() ? root_.path() + "/home" : home;
    work_ = root_.path() + "/work";
    if (home.empty())
        check(::mkdir(home_.c_str(), 0755) == 0, "mkdir home");
    check(::mkdir(work_.c_str(), 0755) == 0, "mkdir work");
    const unsigned uid = ::getuid();
    const unsigned gid = ::getgid();
    // The current uid appears only in the entry pointing at the temporary home.
    std::string passwd = "nobody:x:65534:65534:nobody:/nonexistent:/bin/false\n";
    if (in_database)
        passwd += "tester:x:" + std::to_string(uid) + ":" + std::to_string(gid) + ":Tester:" +
                  home_ + ":/bin/sh\n";
    write_file(path("passwd"), passwd);
    write_file(path("group"), "testers:x:" + std::to_string(gid) + ":\n");
}

std::vector<std::string> FakeUser::environment() const
{
    const std::string library = nss_wrapper_library();
    if (library.empty())
        throw std::runtime_error("nss_wrapper is not installed: the tool would see the real home");
    std::vector<std::string> env;
    std::string asan_options = "verify_asan_link_order=0";
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "ASAN_OPTIONS")
            asan_options = entry.substr(name.size() + 1) + ":" + asan_options;
        // The locale is the test's to set: the machine's would change how names show.
        else if (name != "LD_PRELOAD" && name != "HOME" && name != "POSIXLY_CORRECT" &&
                 name.rfind("NSS_WRAPPER", 0) != 0 && name != "LANG" && name != "LANGUAGE" && name.rfind("LC_", 0) != 0)
            env.push_back(entry);
    }
    // nss_wrapper is loaded ahead of the sanitizer runtime; tell ASan that is fine.
    env.push_back("ASAN_OPTIONS=" + asan_options);
    env.push_back("LD_PRELOAD=" + library + preloads_);
    env.push_back("NSS_WRAPPER_PASSWD=" + root_.path() + "/passwd");
    env.push_back("NSS_WRAPPER_GROUP=" + root_.path() + "/group");
    env.push_back("HOME=" + home_);
    // The wrapper's own way to reach the C library (RTLD_DEEPBIND) is refused
    // under AddressSanitizer; the host name is fixed so comments are known.
    env.push_back("NSS_WRAPPER_DISABLE_DEEPBIND=1");
    env.push_back("NSS_WRAPPER_HOSTNAME=" + std::string(FAKE_HOST_NAME));
    env.insert(env.end(), variables_.begin(), variables_.end());
    return env;
}

void FakeUser::set_variable(const std::string& name, const std::string& value)
{
    std::erase_if(variables_, [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
    variables_.push_back(name + "=" + value);
}

RunResult run_morvik(const FakeUser& user, const std::vector<std::string>& args,
                     const std::string& input, const std::string& argv0,
                     const std::function<void()>& in_child)
{
    return run_morvik_under(user, {}, args, input, argv0, in_child);
}

RunResult run_morvik_under(const FakeUser& user, const std::vector<std::string>& wrapper,
                           const std::vector<std::string>& args, const std::string& input,
                           const std::string& argv0, const std::function<void()>& in_child)
{
    int in[2], out[2], err[2];
    check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0,
          "pipe");
    const pid_t pid = ::fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        ::setsid();  // no controlling terminal: the prompt must not reach the tester's terminal
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (in_child)
            in_child();
        exec_morvik(user, args, argv0, wrapper);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);

    RunResult result;
    size_t written = 0;
    int in_fd = in[1];
    if (input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    ::signal(SIGPIPE, SIG_IGN);
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 3, 60000) <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && fds[i].revents != 0) {
                char chunk[4096];
                const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
                if (n > 0) {
                    sinks[i]->append(chunk, static_cast<size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                }
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = ::write(fds[2].fd, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if (n <= 0 || written == input.size()) {
                ::close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    decode_status(status, result);
    separate_warnings(result);
    return result;
}

PtyChild::PtyChild(const std::function<void()>& body)
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0, "posix_openpt");
    const std::string slave_name = ::ptsname(master_);
    slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(slave_ >= 0, "open pty slave");
    check(::tcgetattr(slave_, &initial_mode_) == 0, "tcgetattr");
    pid_ = ::fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
        ::setsid();
        const int tty = ::open(slave_name.c_str(), O_RDWR);
        if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) < 0)
            ::_exit(125);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(tty, fd);
        if (tty > 2)
            ::close(tty);
        body();
        ::_exit(124);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyChild::~PtyChild()
{
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
}

bool PtyChild::pump(int timeout_ms)
{
    pollfd wanted{master_, POLLIN, 0};
    if (::poll(&wanted, 1, timeout_ms) <= 0)
        return false;
    char chunk[4096];
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n <= 0)
        return false;
    for (ssize_t i = 0; i < n; ++i)
        if (chunk[i] != '\r')
            screen_.push_back(chunk[i]);
    return true;
}

bool PtyChild::expect(const std::string& text, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const size_t found = screen_.find(text, consumed_);
        if (found != std::string::npos) {
            consumed_ = found + text.size();
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pump(static_cast<int>(left.count()));
    }
}

void PtyChild::send(const std::string& keys)
{
    check(::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size()), "write pty");
}

RunResult PtyChild::wait(int timeout_ms)
{
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (!reaped_) {
        pump(20);
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
        } else if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            reaped_ = true;
        }
    }
    while (pump(50)) {
    }
    decode_status(status, result);
    result.out = screen_;
    return result;
}

termios PtyChild::terminal_mode() const
{
    termios mode{};
    check(::tcgetattr(slave_, &mode) == 0, "tcgetattr");
    return mode;
}

std::unique_ptr<PtyChild> spawn_morvik_on_pty(const FakeUser& user, const std::vector<std::string>& args,
                                              const std::function<void()>& in_child)
{
    return std::make_unique<PtyChild>([&user, &args, &in_child] {
        if (in_child)
            in_child();
        exec_morvik(user, args, "");
    });
}
