// Waiting on descriptors that were opened without blocking: a named pipe is
// opened O_NONBLOCK so that one without a writer cannot hang the tool, and
// its reader then waits here for data from a writer that is there.
#pragma once

// Waits until fd can be read: data, end of file, or its writer gone.
// Retries on EINTR. Returns 1, or 0 with errno set.
int descriptor_wait_readable(int fd);
