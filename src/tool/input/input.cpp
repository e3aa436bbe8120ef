// see input.h
#include "tool/input/input.h"

#include "tool/passphrase/source.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool/messages.h"

// What this file tells its user.
constexpr char MSG_NOT_REGULAR[] = "%s: not a regular file\n";
constexpr char MSG_INPUT_TOO_LARGE[] = "%s: too large\n";
constexpr char MSG_INPUT_DEVICE[] = "%s: a device, not a file or a pipe\n";
constexpr char MSG_INPUT_DIRECTORY[] = "%s: a directory\n";

ReadResult input_read(const char* name, uint32_t max_size, Buffer* bytes, FileIdentity* identity)
{
    if (std::strcmp(name, "-") != 0)
        return keyfile_read_input(name, max_size, bytes, identity);
    *identity = FileIdentity{};
    return keyfile_read_descriptor(STDIN_FILENO, max_size, bytes);
}

void input_say_failure(const Console& console, const char* name, ReadResult result)
{
    const int error = errno;
    const std::string shown = terminal_text(name);
    switch (result) {
    case READ_OK:
        return;
    case READ_NOT_REGULAR:
    case READ_LINK:
    case READ_HARD_LINKS:
        say(console, MSG_NOT_REGULAR, shown.c_str());
        return;
    case READ_DEVICE:
        say(console, MSG_INPUT_DEVICE, shown.c_str());
        return;
    case READ_DIRECTORY:
        say(console, MSG_INPUT_DIRECTORY, shown.c_str());
        return;
    case READ_TOO_BIG:
        say(console, MSG_INPUT_TOO_LARGE, shown.c_str());
        return;
    case READ_FAILED:
        break;
    }
    std::fprintf(stderr, MSG_SYSTEM_ERROR, shown.c_str(), std::strerror(error));
}

const char* input_failure_reason(ReadResult result, int saved_errno)
{
    switch (result) {
    case READ_NOT_REGULAR:
    case READ_LINK:
    case READ_HARD_LINKS:
        return "not a regular file";
    case READ_TOO_BIG:
        return "too large";
    case READ_DEVICE:
        return "a device, not a file or a pipe";
    case READ_DIRECTORY:
        return "a directory";
    case READ_OK:
    case READ_FAILED:
        break;
    }
    return std::strerror(saved_errno);
}

int input_bundle_passphrase(const SecretText& source, SecretText* out, const char** passphrase)
{
    *passphrase = nullptr;
    if (!source.held())
        return 1;
    if (!passphrase_from_source(source.c_str(), SourceRole::current, "Enter the passphrase of the PKCS#12 bundles: ",
                                out))
        return 0;
    *passphrase = out->c_str();
    return 1;
}
