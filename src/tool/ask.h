// Talking with the user: where prompts and messages go, reading answers,
// the questions for key file names and before replacing a file.
#pragma once

#include <pwd.h>

#include <cstddef>
#include <cstdio>

#include "tool/options.h"

// Where a command talks with its user. The classic commands (new key, -p,
// -c) print their prompts and messages on standard output and read answers
// from standard input; the commands added since put only their data on
// standard output, talk on standard error, and read answers from the
// terminal where one can be opened (standard input otherwise), so that
// their output and input can be redirected as data.
struct Console {
    FILE* talk;
    bool answers_from_terminal;
};

inline Console console_classic()
{
    return {stdout, false};
}

inline Console console_data_command()
{
    return {stderr, true};
}

// Prints the formatted text on console.talk and flushes it.
[[gnu::format(printf, 2, 3)]] void say(const Console& console, const char* format, ...);

// Reads one answer line into buffer (size bytes) and cuts it at its first
// "\n"; the rest of a line longer than the buffer is read and dropped so
// that it cannot answer the next question. When stored is not null it
// receives the number of bytes kept (a zero byte typed in the line counts,
// though it ends the text). Returns 1, or 0 at end of input with nothing
// read.
int ask_line(const Console& console, char* buffer, size_t size, size_t* stored = nullptr);

// Returns 1 when nothing is at name, or when the user answers the
// MSG_ALREADY_EXISTS / PROMPT_OVERWRITE question with y or Y; 0 for any
// other answer or end of input.
int ask_may_overwrite(const Console& console, const char* name);

// The name of an existing key file, into name (KEYTOOL_NAME_SIZE bytes):
// given (-f) cut to 1023 characters, or asked with PROMPT_EXISTING_KEY_FILE.
// A typed name beginning with "~/" starts at the home directory; an empty
// answer is the default key file. Returns 1, or 0 at end of input (nothing
// printed).
int ask_existing_key_file(const Console& console, const passwd& user, const char* given, char* name);

// The same for where a new key goes, into name (KEYTOOL_NEW_NAME_SIZE
// bytes), asked with PROMPT_NEW_KEY_FILE.
int ask_new_key_file(const Console& console, const passwd& user, const char* given, char* name);

// "%s/%s" of the home directory and a relative name into buffer.
void home_path(const passwd& user, const char* relative, char* buffer, size_t size);
