// Every passphrase a command uses comes from here, held in a SecretText that
// wipes it when its owner's scope ends: the text given on the command line
// (-P, -N), a source named by --passin or --passout, or the terminal prompt.
#pragma once

#include <pwd.h>

#include "support/secret.h"
#include "tool/ask.h"

// Reads the passphrase a source names, in the notation other key tools use:
// "pass:TEXT" (the text itself), "env:VAR" (the variable's value),
// "file:PATH" (the first line of the file), "fd:N" (the first line read
// from descriptor N) or "stdin" (the first line of standard input, even
// when a terminal exists). A line ends at "\n", a "\r" before it dropped.
// A file readable by its group or by others draws a warning on standard
// error. Returns 1 with *out held; 0 after a message on standard error (an
// unknown notation, a missing variable, an unreadable file or descriptor,
// a zero byte in the passphrase).
int passphrase_from_source(const char* source, SecretText* out);

// A current passphrase: a copy of given when it is held, else the one source
// names (when not null), else typed at prompt. Returns 1 with *out held, or
// 0 (at end of input: nothing printed; a bad source: its message).
int obtain_passphrase(const SecretText& given, const char* source, const char* prompt, SecretText* out);

// What happens when the two typed answers for a new passphrase differ: the
// message is printed on the console, then both are asked again or the
// command gives up.
struct MismatchRule {
    const char* message;
    bool ask_again;
};

// A new passphrase: a copy of given when held, else the one source names,
// each taken once; else typed at first_prompt and confirmed at
// PROMPT_PASSPHRASE_AGAIN under rule. Returns 1 with *out held, or 0 (end of
// input, a bad source, or a mismatch the rule gives up on).
int obtain_new_passphrase(const Console& console, const SecretText& given, const char* source,
                          const char* first_prompt, const MismatchRule& rule, SecretText* out);

// Whether passphrase may become the passphrase of a key: 1 when it has at
// most 128 characters, the most the prompt keeps; otherwise prints
// MSG_PASSPHRASE_TOO_LONG on the console and returns 0. A current passphrase that opens an existing file is not checked.
int passphrase_fits(const Console& console, const SecretText& passphrase);

// Prints WARN_WEAK_PASSPHRASE on standard error when a new key file passphrase is
// one the system's password quality rules rate weak, with their reason: the
// key file's protection is a single unsalted digest of the passphrase, so
// the passphrase alone stands against offline guessing. The empty
// passphrase (no protection, chosen on purpose) draws none.
void warn_if_weak_passphrase(const SecretText& passphrase, const passwd& user);
