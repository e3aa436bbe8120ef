// see input.h
#include "tool/input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/wipe.h"

namespace {

int read_descriptor(int fd, uint32_t max_size, Buffer* bytes)
{
    uint8_t chunk[4096];
    WipeGuard wipe_chunk(chunk);
    const uint32_t start = buffer_length(bytes);
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got == 0)
            return 1;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return 0;
        buffer_append(bytes, chunk, static_cast<uint32_t>(got));
        if (buffer_length(bytes) - start > max_size) {
            errno = EFBIG;
            return 0;
        }
    }
}

}  // namespace

int input_read_file(const char* name, uint32_t max_size, Buffer* bytes)
{
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return 0;
    const int read = read_descriptor(fd, max_size, bytes);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return read;
}

int input_read(const char* name, uint32_t max_size, Buffer* bytes)
{
    if (std::strcmp(name, "-") == 0)
        return read_descriptor(STDIN_FILENO, max_size, bytes);
    return input_read_file(name, max_size, bytes);
}
