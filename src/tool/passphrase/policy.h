// Which passphrase applies, in one place: what the command line gives each
// command, the prompts, the confirmation of a new passphrase, and the
// checks a new key file passphrase passes. Commands ask for the current or
// the new passphrase and nothing else.
//
//   command  current passphrase              new passphrase
//   new      -                               -P, else -N, else --passout
//   -p       -P, else --passin               -N, else --passout (confirmed once)
//   -c       -P, else -N, else --passin      -
//   -e       -P, else --passin               -N, else --passout (the export's)
//   -i       -P, else --passin (the PEM's)   -N, else --passout
//
// What is not given is typed at the command's prompt when it is needed. A
// new passphrase typed twice that differs is asked again (new key, -e, -i)
// or ends the run (-p). A new key file passphrase (not -e's, which other
// programs read) must be one the prompt can take back, in its length
// (MSG_PASSPHRASE_TOO_LONG) and its characters (MSG_PASSPHRASE_CONTROL,
// typeable.h), and draws a warning when the system rates it weak
// (WARN_WEAK_PASSPHRASE): one given when the command starts, one typed when
// it is typed, where a refused one is taken as a mismatch is. A current
// passphrase is taken as it is, so that every key made before opens.
#pragma once

#include <pwd.h>

#include "support/secret.h"
#include "tool/terminal/ask.h"
#include "tool/cli/invocation.h"

// The passphrases one run was given, read before any work. Each is held
// only when given.
struct RunPassphrases {
    Command command = Command::new_key;
    SecretText current;
    SecretText fresh;
};

// Takes what invocation gives its command, reading a --passin/--passout
// source now (at a terminal, with the command's prompt). Returns 1, or 0
// after a message (a source's, or a given new passphrase refused).
int passphrases_take(const Console& console, const Invocation& invocation, const passwd& user,
                     RunPassphrases* out);

// The new passphrase text the command line gives a key file (-N; a new
// key's -P) fits what the prompt can type: checked first of all by a
// command that asks other questions before it reads its sources (-p).
// Returns 1, or 0 after MSG_PASSPHRASE_TOO_LONG or MSG_PASSPHRASE_CONTROL.
int passphrase_text_fits(const Console& console, const Invocation& invocation);

// The current passphrase into *out: the one given, else typed at the
// command's prompt. Returns 1, or 0 at end of input (said on standard
// error by the commands that say so: console.says_end_of_input).
int passphrase_current(const Console& console, const RunPassphrases& given, SecretText* out);

// The new passphrase into *out: the one given, else typed and confirmed
// as the command does, then checked (a key file's). Returns 1, or 0 at end
// of input, or at a mismatch or a refused passphrase the command gives up on.
int passphrase_new(const Console& console, const RunPassphrases& given, const passwd& user, SecretText* out);
