// see signals.h
#include "support/signals.h"

#include <pthread.h>

#include <cerrno>

void signals_fill_ending(sigset_t* set)
{
    for (const int signo : SIGNALS_ENDING)
        ::sigaddset(set, signo);
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo)
        ::sigaddset(set, signo);
}

SaveSignalGuard::SaveSignalGuard()
{
    sigset_t held;
    ::sigemptyset(&held);
    signals_fill_ending(&held);
    ::sigdelset(&held, SIGXFSZ);
    ::pthread_sigmask(SIG_BLOCK, &held, &old_mask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &old_file_size_);
}

SaveSignalGuard::~SaveSignalGuard()
{
    const int saved = errno;
    ::sigaction(SIGXFSZ, &old_file_size_, nullptr);
    // A signal held back meanwhile is delivered here.
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    errno = saved;
}
