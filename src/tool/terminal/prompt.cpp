// see prompt.h
//
// The terminal is switched to a no-echo, key-at-a-time mode only while the
// prompt waits. The signals that would stop or end the process meanwhile are
// caught and only recorded; the saved settings are then put back and the
// signal is raised again with its old disposition, so the process dies (or
// stops) as it would have, but never leaves the terminal without echo. The
// signals are blocked except while waiting for a key (ppoll), so none can
// slip in between the check and the wait.
#include "tool/terminal/prompt.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "support/signals.h"
#include "support/wipe.h"
#include "support/xmalloc.h"

namespace {

constexpr unsigned char KEY_BACKSPACE = 8;
constexpr unsigned char KEY_DELETE = 127;
constexpr unsigned char KEY_KILL_LINE = 21;  // Ctrl-U
constexpr unsigned char KEY_ESCAPE = 27;

// The keys typed so far and the terminating NUL; wiped after every read.
char key_area[PROMPT_PASSPHRASE_MAX + 1];

// The signals that stop the process (a stop is raised again too, and the
// prompt starts over once the process is continued).
constexpr int STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Indexed by signal number; real-time signals included.
volatile sig_atomic_t caught_signals[NSIG];

// Every signal that ends the process by default (see signals.h) and the
// stop signals.
void fill_signal_set(sigset_t* set)
{
    ::sigemptyset(set);
    signals_fill_ending(set);
    for (const int signo : STOP_SIGNALS)
        ::sigaddset(set, signo);
}

extern "C" void record_signal(int signo)
{
    if (signo > 0 && signo < NSIG)
        caught_signals[signo] = 1;
}

bool any_signal_caught()
{
    for (const auto& caught : caught_signals)
        if (caught)
            return true;
    return false;
}

enum class ReadEnd { end_key, end_of_input, signal };

// Applies one key to the area; true for an end key.
bool take_key(unsigned char key, size_t& length)
{
    switch (key) {
    case '\r':
    case '\n':
        return true;
    case KEY_BACKSPACE:
    case KEY_DELETE:
        if (length > 0)
            key_area[--length] = '\0';
        return false;
    case KEY_KILL_LINE:
    case KEY_ESCAPE:
        secure_wipe(key_area, length);
        length = 0;
        return false;
    default:
        if (length < PROMPT_PASSPHRASE_MAX)
            key_area[length++] = static_cast<char>(key);
        return false;
    }
}

void show_prompt(const char* prompt)
{
    std::fputs(prompt, stderr);
    std::fflush(stderr);
}

void end_line()
{
    std::fputs("\r\n", stderr);
    std::fflush(stderr);
}

// No terminal: the line comes from standard input (through stdio, which the
// other prompts read too). A CR LF pair counts as one end key.
ReadEnd read_standard_input(const char* prompt, size_t& length)
{
    show_prompt(prompt);
    int c;
    while ((c = std::getchar()) != EOF) {
        if (take_key(static_cast<unsigned char>(c), length)) {
            if (c == '\r' && (c = std::getchar()) != '\n' && c != EOF)
                std::ungetc(c, stdin);
            end_line();
            return ReadEnd::end_key;
        }
    }
    // A last line without its newline still counts, as fgets would take it.
    return length > 0 ? ReadEnd::end_key : ReadEnd::end_of_input;
}

struct SavedHandlers {
    sigset_t handled;
    struct sigaction old[NSIG];
    bool installed[NSIG];
};

// Signals the caller ignores stay ignored (a job started with nohup, say).
void install_handlers(SavedHandlers* saved)
{
    fill_signal_set(&saved->handled);
    struct sigaction action {};
    action.sa_handler = record_signal;
    action.sa_mask = saved->handled;
    action.sa_flags = 0;  // no SA_RESTART: a signal must end the wait
    for (int signo = 1; signo < NSIG; ++signo) {
        saved->installed[signo] = false;
        if (::sigismember(&saved->handled, signo) != 1 || ::sigaction(signo, nullptr, &saved->old[signo]) != 0)
            continue;
        saved->installed[signo] =
            (saved->old[signo].sa_flags & SA_SIGINFO) != 0 || saved->old[signo].sa_handler != SIG_IGN;
        if (saved->installed[signo])
            ::sigaction(signo, &action, nullptr);
    }
}

void restore_handlers(const SavedHandlers* saved)
{
    for (int signo = 1; signo < NSIG; ++signo)
        if (saved->installed[signo])
            ::sigaction(signo, &saved->old[signo], nullptr);
}

// Echo and line editing off, keys delivered one at a time, signal keys kept.
// False when the mode could not be set (a signal came first, say).
bool set_quiet_mode(int tty, const termios& saved)
{
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | IEXTEN);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    while (::tcsetattr(tty, TCSAFLUSH, &quiet) < 0)
        if (errno != EINTR || any_signal_caught())
            return false;
    return true;
}

// Called with the handled signals blocked (SIGTTOU among them), so the
// settings go back even if the process was put in the background meanwhile.
void restore_mode(int tty, const termios& saved)
{
    while (::tcsetattr(tty, TCSAFLUSH, &saved) < 0 && errno == EINTR) {
    }
}

// Waits for keys with the handled signals let through only inside ppoll.
ReadEnd read_keys(int tty, const sigset_t& wait_mask, size_t& length)
{
    pollfd wanted{tty, POLLIN, 0};
    for (;;) {
        if (any_signal_caught())
            return ReadEnd::signal;
        if (::ppoll(&wanted, 1, nullptr, &wait_mask) < 0) {
            if (errno == EINTR)
                continue;
            return ReadEnd::end_of_input;
        }
        unsigned char key;
        const ssize_t count = ::read(tty, &key, 1);
        if (count == 1) {
            if (take_key(key, length))
                return ReadEnd::end_key;
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            return ReadEnd::end_of_input;  // hang-up or a read error
        }
    }
}

// One pass of the prompt on the terminal. Signals caught during it are
// raised again once the terminal and the handlers are as they were.
ReadEnd read_terminal(int tty, const char* prompt, size_t& length)
{
    for (auto& caught : caught_signals)
        caught = 0;
    termios saved;
    const bool is_terminal = ::tcgetattr(tty, &saved) == 0;
    SavedHandlers handlers;
    install_handlers(&handlers);
    const bool mode_set = is_terminal && set_quiet_mode(tty, saved);

    sigset_t blocked, previous;
    fill_signal_set(&blocked);
    ::sigprocmask(SIG_BLOCK, &blocked, &previous);
    ReadEnd end = ReadEnd::signal;
    if (!any_signal_caught()) {
        show_prompt(prompt);
        end = read_keys(tty, previous, length);
    }
    if (end == ReadEnd::end_key)
        end_line();
    if (mode_set)
        restore_mode(tty, saved);
    restore_handlers(&handlers);

    if (any_signal_caught()) {
        // Nothing of the passphrase may survive into a core dump.
        secure_wipe(key_area, sizeof key_area);
        length = 0;
        end = ReadEnd::signal;
        for (int signo = 1; signo < NSIG; ++signo)
            if (caught_signals[signo])
                ::raise(signo);  // pending until unblocked below
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return end;
}

// One pass of the prompt, on tty when one is open, else from standard
// input; and the passphrase it gave once it ends other than by a signal.
ReadEnd read_once(int tty, const char* prompt)
{
    secure_wipe(key_area, sizeof key_area);
    size_t length = 0;
    return tty < 0 ? read_standard_input(prompt, length) : read_terminal(tty, prompt, length);
}

char* take_passphrase(ReadEnd end)
{
    char* passphrase = end == ReadEnd::end_key ? xstrcopy(key_area) : nullptr;
    secure_wipe(key_area, sizeof key_area);
    return passphrase;
}

}  // namespace

char* prompt_passphrase(const char* prompt)
{
    std::fflush(stdout);
    for (;;) {
        // Non-blocking: a signal key flushes the terminal's input, so keys
        // reported by ppoll may be gone by the read, which must not then
        // wait with the signals blocked.
        const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        const ReadEnd end = read_once(tty, prompt);
        if (tty >= 0)
            ::close(tty);
        // Still alive after a signal: it stopped the process (Ctrl-Z) and it
        // was continued, so ask again with the terminal quiet again.
        if (end != ReadEnd::signal)
            return take_passphrase(end);
    }
}

char* prompt_passphrase_on(int terminal, const char* prompt)
{
    std::fflush(stdout);
    for (;;) {
        const ReadEnd end = read_once(terminal, prompt);
        if (end != ReadEnd::signal)
            return take_passphrase(end);
    }
}

std::span<const char> prompt_passphrase_area()
{
    return {key_area, sizeof key_area};
}
