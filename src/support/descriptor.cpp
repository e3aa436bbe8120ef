// see descriptor.h
#include "support/descriptor.h"

#include <poll.h>

#include <cerrno>

int descriptor_wait_readable(int fd)
{
    pollfd wanted{fd, POLLIN, 0};
    while (::poll(&wanted, 1, -1) < 0)
        if (errno != EINTR)
            return 0;
    return 1;
}
