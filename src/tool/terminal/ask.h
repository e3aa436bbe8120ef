// Talking with the user: where prompts and messages go, reading answers,
// the questions for key file names and before replacing a file.
#pragma once

#include <pwd.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>



// Where a command talks with its user. The classic commands (new key, -p,
// -c) print their prompts and messages on standard output and read answers
// from standard input; the commands added since put only their data on
// standard output, talk on standard error, and read answers from the
// terminal where one can be opened (standard input otherwise), so that
// their output and input can be redirected as data.
// End of input at a question ends the run; the commands added since, and
// the new key command, say so on standard error (-p and -c end silently,
// as they always have).
struct Console {
    FILE* talk;
    bool answers_from_terminal;
    bool says_end_of_input;
};

inline Console console_classic()
{
    return {stdout, false, false};
}

inline Console console_new_key()
{
    return {stdout, false, true};
}

inline Console console_data_command()
{
    return {stderr, true, true};
}

// MSG_END_OF_INPUT on standard error with the question (prompt, its
// trailing ": " or "? " left out) when console says so; else nothing.
void say_end_of_input(const Console& console, std::string_view prompt);

// Any name or text from outside (a file name, a comment, a value given) as
// it is shown on the terminal: every message passes such text through here,
// so that no byte of it can act on the terminal (escape_for_terminal).
std::string terminal_text(std::string_view text);

// Prints the formatted text on console.talk and flushes it.
[[gnu::format(printf, 2, 3)]] void say(const Console& console, const char* format, ...);

// Reads one answer line into buffer (size bytes) and cuts it at its first
// "\n"; the rest of a line longer than the buffer is read and dropped so
// that it cannot answer the next question (*cut, when not null, then tells).
// When stored is not null it receives the number of bytes kept (a zero byte
// typed in the line counts, though it ends the text). Returns 1, or 0 at end
// of input with nothing read.
int ask_line(const Console& console, char* buffer, size_t size, size_t* stored = nullptr, bool* cut = nullptr);

// Asks MSG_ALREADY_EXISTS / PROMPT_OVERWRITE about name (shown escaped). Returns 1 when the
// answer begins with y or Y; 0 for any other answer or end of input.
int ask_overwrite(const Console& console, const char* name);

// The name of an existing key file into *name: given (-f) as it is, or asked
// with PROMPT_EXISTING_KEY_FILE. A typed name beginning with "~/" starts at
// the home directory; an empty answer is the default key file. A name of
// more than max_length characters is refused with MSG_NAME_TOO_LONG, never
// cut. Returns 1, or 0 at end of input (nothing printed) or for a refused
// name.
int ask_existing_key_file(const Console& console, const passwd& user, const char* given, size_t max_length,
                          std::string* name);

// The same for where a new key goes, asked with PROMPT_NEW_KEY_FILE.
int ask_new_key_file(const Console& console, const passwd& user, const char* given, size_t max_length,
                     std::string* name);

// "%s/%s" of the home directory and a relative name.
std::string home_path(const passwd& user, const char* relative);
