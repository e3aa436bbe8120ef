// see redirect.h
#include "tool/terminal/redirect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

RedirectedOutput::RedirectedOutput(OutputTarget target)
{
    if (target == OutputTarget::unchanged)
        return;
    std::fflush(stdout);
    const int target_fd =
        target == OutputTarget::nowhere ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : ::dup(STDERR_FILENO);
    if (target_fd < 0)
        return;
    saved_ = ::dup(STDOUT_FILENO);
    if (saved_ >= 0 && ::dup2(target_fd, STDOUT_FILENO) < 0) {
        ::close(saved_);
        saved_ = -1;
    }
    ::close(target_fd);
}

RedirectedOutput::~RedirectedOutput()
{
    if (saved_ < 0)
        return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
}
