// The signals that end a process when nobody catches them, and holding them
// back while files are being replaced.
#pragma once

#include <signal.h>

// The signals that another process, the terminal or a timer can send and
// whose default action ends the process. The process's own faults (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) are not among them:
// they cannot be held back, and a handler for them may not return. The
// real-time signals, which end a process too, are added by
// signals_fill_ending (their numbers are known only at run time).
inline constexpr int SIGNALS_ENDING[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM, SIGUSR1, SIGUSR2,
    SIGPOLL, SIGPROF, SIGXCPU, SIGVTALRM, SIGXFSZ,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Adds SIGNALS_ENDING and SIGRTMIN to SIGRTMAX to set.
void signals_fill_ending(sigset_t* set);

// Held for the time temporary files exist: every ending signal but SIGXFSZ
// is blocked, so one that arrives meanwhile stays pending and is delivered
// when the guard ends, once the temporary files have been renamed or
// removed; it then ends the process as it would have. SIGXFSZ is ignored
// instead, so that a write past a file size limit fails with EFBIG and the
// failure is cleaned up like any other. The old mask and SIGXFSZ handling
// come back at scope exit (errno is kept). For the calling thread only; the
// tool saves from its one thread.
class SaveSignalGuard {
public:
    SaveSignalGuard();
    ~SaveSignalGuard();
    SaveSignalGuard(const SaveSignalGuard&) = delete;
    SaveSignalGuard& operator=(const SaveSignalGuard&) = delete;

private:
    sigset_t old_mask_;
    struct sigaction old_file_size_ {};
};
