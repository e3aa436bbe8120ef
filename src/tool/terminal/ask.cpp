// see ask.h
#include "tool/terminal/ask.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "support/escape.h"
#include "tool/constants.h"
#include "tool/messages.h"

// What this file tells its user.
constexpr char MSG_NAME_TOO_LONG[] = "File name is too long: at most %zu characters.\n";
constexpr char MSG_END_OF_INPUT[] = "End of input at \"%s\".\n";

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
int read_line_from(int terminal, char* buffer, size_t size, size_t* stored, bool* cut)
{
    size_t length = 0;
    bool dropped = false;
    int c;
    while ((c = next_answer_byte(terminal)) != EOF && c != '\n') {
        if (length + 1 < size)
            buffer[length++] = static_cast<char>(c);
        else
            dropped = true;
    }
    if (c == EOF && length == 0 && !dropped)
        return 0;
    buffer[length] = '\0';
    if (stored != nullptr)
        *stored = length;
    if (cut != nullptr)
        *cut = dropped;
    return 1;
}

// A key file question as shown.
std::string prompt_text(const char* format)
{
    char text[256];
    std::snprintf(text, sizeof text, format, MORVIK_DEFAULT_KEY_FILE);
    return text;
}

// A key file name: given, or typed at the prompt ("~/" at its start means
// the home directory; an empty line the default key file); refused when
// longer than max_length.
int ask_key_file(const Console& console, const passwd& user, const char* given, bool existing, size_t max_length,
                 std::string* name)
{
    if (given != nullptr) {
        *name = given;
    } else {
        say(console, existing ? PROMPT_EXISTING_KEY_FILE : PROMPT_NEW_KEY_FILE, MORVIK_DEFAULT_KEY_FILE);
        std::string typed(std::min(max_length, MORVIK_TYPED_NAME_MAX) + 2, '\0');
        size_t length = 0;
        bool cut = false;
        if (!ask_line(console, typed.data(), typed.size(), &length, &cut)) {
            say_end_of_input(console, prompt_text(existing ? PROMPT_EXISTING_KEY_FILE : PROMPT_NEW_KEY_FILE));
            return 0;
        }
        typed.resize(std::strlen(typed.c_str()));
        if (cut) {
            say(console, MSG_NAME_TOO_LONG, std::min(max_length, MORVIK_TYPED_NAME_MAX));
            return 0;
        }
        if (typed.empty())
            *name = home_path(user, MORVIK_DEFAULT_KEY_FILE);
        else if (typed.rfind("~/", 0) == 0)
            *name = home_path(user, typed.c_str() + 2);
        else
            *name = typed;
    }
    if (name->size() > max_length) {
        say(console, MSG_NAME_TOO_LONG, max_length);
        return 0;
    }
    return 1;
}

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG, as the C library reads
// them) shows UTF-8. Read once, without changing the process's own locale,
// which the rest of the tool keeps at "C".
bool locale_shows_utf8()
{
    static const bool utf8 = [] {
        const locale_t users = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
        if (users == static_cast<locale_t>(nullptr))
            return false;
        const bool shows = std::string_view(::nl_langinfo_l(CODESET, users)) == "UTF-8";
        ::freelocale(users);
        return shows;
    }();
    return utf8;
}

}  // namespace

std::string terminal_text(std::string_view text)
{
    return locale_shows_utf8() ? escape_for_utf8_terminal(text) : escape_for_terminal(text);
}

void say_end_of_input(const Console& console, std::string_view prompt)
{
    if (!console.says_end_of_input)
        return;
    while (!prompt.empty() && (prompt.back() == ' ' || prompt.back() == ':' || prompt.back() == '?'))
        prompt.remove_suffix(1);
    std::fprintf(stderr, MSG_END_OF_INPUT, terminal_text(prompt).c_str());
}

void say(const Console& console, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(console.talk, format, arguments);
    va_end(arguments);
    std::fflush(console.talk);
}

int ask_line(const Console& console, char* buffer, size_t size, size_t* stored, bool* cut)
{
    std::fflush(stdout);
    const int terminal =
        console.answers_from_terminal ? ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC) : -1;
    const int read = read_line_from(terminal, buffer, size, stored, cut);
    if (terminal >= 0)
        ::close(terminal);
    return read;
}

int ask_overwrite(const Console& console, const char* name)
{
    say(console, MSG_ALREADY_EXISTS, terminal_text(name).c_str());
    say(console, PROMPT_OVERWRITE);
    char answer[MORVIK_ANSWER_SIZE];
    if (!ask_line(console, answer, sizeof answer)) {
        say_end_of_input(console, PROMPT_OVERWRITE);
        return 0;
    }
    return answer[0] == 'y' || answer[0] == 'Y' ? 1 : 0;
}

int ask_existing_key_file(const Console& console, const passwd& user, const char* given, size_t max_length,
                          std::string* name)
{
    return ask_key_file(console, user, given, true, max_length, name);
}

int ask_new_key_file(const Console& console, const passwd& user, const char* given, size_t max_length,
                     std::string* name)
{
    return ask_key_file(console, user, given, false, max_length, name);
}

std::string home_path(const passwd& user, const char* relative)
{
    return std::string(user.pw_dir) + "/" + relative;
}
