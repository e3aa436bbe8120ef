// see ask.h
#include "tool/ask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "tool/constants.h"
#include "tool/messages.h"

namespace {

// One byte of an answer, or EOF.
int next_answer_byte(int terminal)
{
    if (terminal < 0)
        return std::getchar();
    unsigned char byte;
    for (;;) {
        const ssize_t got = ::read(terminal, &byte, 1);
        if (got == 1)
            return byte;
        if (got < 0 && errno == EINTR)
            continue;
        return EOF;
    }
}

// Byte by byte rather than fgets: a zero byte typed in the line would hide
// its newline from a search of the text, and the next line would be dropped.
int read_line_from(int terminal, char* buffer, size_t size, size_t* stored)
{
    size_t length = 0;
    int c;
    while ((c = next_answer_byte(terminal)) != EOF && c != '\n') {
        if (length + 1 < size)
            buffer[length++] = static_cast<char>(c);
    }
    if (c == EOF && length == 0)
        return 0;
    buffer[length] = '\0';
    if (stored != nullptr)
        *stored = length;
    return 1;
}

// Asks for a key file name into name (size bytes): the typed line, with
// "~/" at its start meaning the home directory, or the default path for an
// empty line.
int ask_key_file(const Console& console, const passwd& user, bool existing, char* name, size_t size)
{
    if (existing)
        say(console, PROMPT_EXISTING_KEY_FILE, KEYTOOL_DEFAULT_KEY_FILE);
    else
        say(console, PROMPT_NEW_KEY_FILE, KEYTOOL_DEFAULT_KEY_FILE);
    if (!ask_line(console, name, size))
        return 0;
    if (name[0] == '\0') {
        home_path(user, KEYTOOL_DEFAULT_KEY_FILE, name, size);
    } else if (name[0] == '~' && name[1] == '/') {
        const size_t length = std::strlen(name);
        char typed[KEYTOOL_NEW_NAME_SIZE];
        std::memcpy(typed, name + 2, length - 1);
        home_path(user, typed, name, size);
    }
    return 1;
}

void copy_cut(char* buffer, size_t size, const char* text)
{
    std::strncpy(buffer, text, size);
    buffer[size - 1] = '\0';
}

}  // namespace

void say(const Console& console, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(console.talk, format, arguments);
    va_end(arguments);
    std::fflush(console.talk);
}

int ask_line(const Console& console, char* buffer, size_t size, size_t* stored)
{
    std::fflush(stdout);
    const int terminal =
        console.answers_from_terminal ? ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC) : -1;
    const int read = read_line_from(terminal, buffer, size, stored);
    if (terminal >= 0)
        ::close(terminal);
    return read;
}

int ask_may_overwrite(const Console& console, const char* name)
{
    struct stat st;
    if (::stat(name, &st) < 0)
        return 1;
    say(console, MSG_ALREADY_EXISTS, name);
    say(console, PROMPT_OVERWRITE);
    char answer[KEYTOOL_ANSWER_SIZE];
    return ask_line(console, answer, sizeof answer) && (answer[0] == 'y' || answer[0] == 'Y') ? 1 : 0;
}

int ask_existing_key_file(const Console& console, const passwd& user, const char* given, char* name)
{
    if (given != nullptr) {
        copy_cut(name, KEYTOOL_NAME_SIZE, given);
        return 1;
    }
    return ask_key_file(console, user, true, name, KEYTOOL_NAME_SIZE);
}

int ask_new_key_file(const Console& console, const passwd& user, const char* given, char* name)
{
    if (given != nullptr) {
        copy_cut(name, KEYTOOL_NEW_NAME_SIZE, given);
        return 1;
    }
    return ask_key_file(console, user, false, name, KEYTOOL_NEW_NAME_SIZE);
}

void home_path(const passwd& user, const char* relative, char* buffer, size_t size)
{
    // A path longer than the buffer is cut, as the name buffers cut names.
    if (std::snprintf(buffer, size, "%s/%s", user.pw_dir, relative) < 0)
        buffer[0] = '\0';
}
