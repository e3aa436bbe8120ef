// see passphrase.h
#include "tool/passphrase.h"

#include <fcntl.h>
#include <pwquality.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "support/wipe.h"
#include "tool/constants.h"
#include "tool/prompt.h"
#include "tool/messages.h"
#include "tool/pwquality_loader.h"

namespace {

constexpr const char* AGAIN_PROMPT = PROMPT_PASSPHRASE_AGAIN;
// The longest passphrase a source may give; more is refused, never cut.
constexpr size_t SOURCE_MAX_LENGTH = 4096;

// The first line read from fd, byte by byte so that nothing after it is
// consumed (the rest of standard input may answer later questions). Returns
// 1, or 0 with errno set (EINVAL for a zero byte, EFBIG for a line beyond
// SOURCE_MAX_LENGTH).
int read_first_line(int fd, SecretText* out)
{
    char line[SOURCE_MAX_LENGTH + 1];
    WipeGuard wipe_line(line);
    size_t length = 0;
    for (;;) {
        char byte;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return 0;
        if (got == 0 || byte == '\n')
            break;
        if (byte == '\0' || length == SOURCE_MAX_LENGTH) {
            errno = byte == '\0' ? EINVAL : EFBIG;
            return 0;
        }
        line[length++] = byte;
    }
    if (length > 0 && line[length - 1] == '\r')
        length--;
    *out = SecretText::copy_of(std::string_view(line, length));
    return 1;
}

// A passphrase file readable by others is no secret: say so, but go on.
void warn_if_shared(int fd, const char* path)
{
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        std::fprintf(stderr, WARN_SHARED_PASSPHRASE_FILE, path);
}

int from_file(const char* path, SecretText* out)
{
    // Blocking: a pipe (a named one, or /dev/fd/N from the shell) is a good source.
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, MSG_SOURCE_UNREADABLE, path, std::strerror(errno));
        return 0;
    }
    warn_if_shared(fd, path);
    const int read = read_first_line(fd, out);
    const int saved = errno;
    ::close(fd);
    if (!read)
        std::fprintf(stderr, MSG_SOURCE_UNREADABLE, path, std::strerror(saved));
    return read;
}

// A descriptor number as the whole of text, or -1.
int descriptor_number(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || number > INT32_MAX)
        return -1;
    return static_cast<int>(number);
}

int from_descriptor(int fd, const char* name, SecretText* out)
{
    if (read_first_line(fd, out))
        return 1;
    std::fprintf(stderr, MSG_SOURCE_UNREADABLE, name, std::strerror(errno));
    return 0;
}

int from_environment(const char* variable, SecretText* out)
{
    const char* value = std::getenv(variable);
    if (value == nullptr) {
        std::fprintf(stderr, MSG_SOURCE_VARIABLE_UNSET, variable);
        return 0;
    }
    *out = SecretText::copy_of(value);
    return 1;
}

bool starts_with(const char* text, std::string_view prefix)
{
    return std::strncmp(text, prefix.data(), prefix.size()) == 0;
}

}  // namespace

int passphrase_from_source(const char* source, SecretText* out)
{
    if (starts_with(source, "pass:")) {
        *out = SecretText::copy_of(source + 5);
        return 1;
    }
    if (starts_with(source, "env:"))
        return from_environment(source + 4, out);
    if (starts_with(source, "file:"))
        return from_file(source + 5, out);
    if (starts_with(source, "fd:")) {
        const int fd = descriptor_number(source + 3);
        if (fd >= 0)
            return from_descriptor(fd, source, out);
    } else if (std::strcmp(source, "stdin") == 0) {
        return from_descriptor(STDIN_FILENO, "standard input", out);
    }
    // Only the notation is shown: a mistyped "pass:" may be followed by the secret.
    const int shown = static_cast<int>(std::strcspn(source, ":"));
    std::fprintf(stderr, MSG_SOURCE_UNKNOWN,
                 shown, source);
    return 0;
}

int obtain_passphrase(const SecretText& given, const char* source, const char* prompt, SecretText* out)
{
    if (given.held()) {
        *out = SecretText::copy_of(given.view());
        return 1;
    }
    if (source != nullptr)
        return passphrase_from_source(source, out);
    *out = SecretText::adopt(prompt_passphrase(prompt));
    return out->held() ? 1 : 0;
}

int obtain_new_passphrase(const Console& console, const SecretText& given, const char* source,
                          const char* first_prompt, const MismatchRule& rule, SecretText* out)
{
    if (given.held() || source != nullptr)
        return obtain_passphrase(given, source, first_prompt, out);
    for (;;) {
        SecretText first = SecretText::adopt(prompt_passphrase(first_prompt));
        if (!first.held())
            return 0;
        const SecretText again = SecretText::adopt(prompt_passphrase(AGAIN_PROMPT));
        if (!again.held())
            return 0;
        if (first.view() == again.view()) {
            *out = std::move(first);
            return 1;
        }
        say(console, "%s", rule.message);
        if (!rule.ask_again)
            return 0;
    }
}

int passphrase_fits(const Console& console, const SecretText& passphrase)
{
    if (passphrase.length() <= KEYTOOL_MAX_NEW_PASSPHRASE)
        return 1;
    say(console, MSG_PASSPHRASE_TOO_LONG, KEYTOOL_MAX_NEW_PASSPHRASE);
    return 0;
}

void warn_if_weak_passphrase(const SecretText& passphrase, const passwd& user)
{
    // Without the library there is no rating: the warning is advice, and
    // its absence must not stop a key from being made or changed.
    if (passphrase.length() == 0 || !pwquality_loader_open())
        return;
    using Settings = std::unique_ptr<pwquality_settings_t, decltype(&pwquality_free_settings)>;
    const Settings settings(pwquality_default_settings(), pwquality_free_settings);
    if (!settings)
        return;
    // The system's own rules, where it has them; the library's defaults otherwise.
    pwquality_read_config(settings.get(), nullptr, nullptr);
    void* detail = nullptr;
    const int score = pwquality_check(settings.get(), passphrase.c_str(), nullptr, user.pw_name, &detail);
    if (score >= 0)
        return;
    char reason[PWQ_MAX_ERROR_MESSAGE_LEN];
    std::fprintf(stderr, WARN_WEAK_PASSPHRASE, pwquality_strerror(reason, sizeof reason, score, detail));
}
