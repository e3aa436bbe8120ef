// Every passphrase a command uses comes from here, held in a SecretText that
// wipes it when its owner's scope ends: the text given on the command line
// (-P, -N), a source named by --passin or --passout, or the terminal prompt.
// Sources are read when a command starts, before it locks a key: reading
// one may wait (a pipe, the terminal), and nothing may wait with a lock held.
#pragma once

#include <pwd.h>

#include <cstdint>

#include "support/secret.h"
#include "tool/ask.h"

// What a passphrase from a source is for: the current passphrase (--passin,
// whose empty form on the command line is -P '') or a new one (--passout,
// -N '').
enum class SourceRole : uint8_t { current, fresh };

// Reads the passphrase a source names, in the notation other key tools use:
// "pass:TEXT" (the text itself), "env:VAR" (the variable's value),
// "file:PATH" (the first line of the file), "fd:N" (the first line read
// from descriptor N) or "stdin" (the first line of standard input; at a
// terminal, typed without echo at prompt). A line ends at "\n", a "\r"
// before it dropped. A file: source must be a regular file of at most 64 KiB
// or a named pipe (one with no writer gives nothing at once, one with a
// writer is waited for); fd: and stdin take a file, a pipe or a socket.
// Devices are never read (the null device gives nothing). A file readable
// by its group or by others draws a warning on standard error.
// Only "pass:" may give the empty passphrase: from any other source an
// empty one (an empty variable or line, end of input) is refused with
// MSG_SOURCE_EMPTY, which says how to ask for none (role picks -P or -N).
// Returns 1 with *out held; 0 after a message on standard error (an unknown
// notation, a missing variable, an unreadable file or descriptor, a device,
// a zero byte in the passphrase, an empty passphrase).
int passphrase_from_source(const char* source, SourceRole role, const char* prompt, SecretText* out);

// The passphrase of one role as the command line gives it, taken before the
// command locks or changes anything: a copy of given when it is held (-P,
// -N), else the one source names (when not null), read now; else *out is
// left unheld and the command asks at its prompt when it needs one. Returns
// 1, or 0 after the source's message.
int passphrase_given(const SecretText& given, const char* source, SourceRole role, const char* prompt,
                     SecretText* out);

// A current passphrase: a copy of given when it is held, else typed at
// prompt. Returns 1 with *out held, or 0 at end of input (nothing printed).
int obtain_passphrase(const SecretText& given, const char* prompt, SecretText* out);

// What happens when the two typed answers for a new passphrase differ: the
// message is printed on the console, then both are asked again or the
// command gives up.
struct MismatchRule {
    const char* message;
    bool ask_again;
};

// A new passphrase: a copy of given when held (taken once, as the command
// line or a source gave it); else typed at first_prompt and confirmed at
// PROMPT_PASSPHRASE_AGAIN under rule. Returns 1 with *out held, or 0 (end of
// input, or a mismatch the rule gives up on).
int obtain_new_passphrase(const Console& console, const SecretText& given, const char* first_prompt,
                          const MismatchRule& rule, SecretText* out);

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
