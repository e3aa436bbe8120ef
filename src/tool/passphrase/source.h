// Passphrase sources (--passin, --passout): reading the passphrase a source
// names. The policy (policy.h) decides which source applies and reads it
// when a command starts, before it locks a key: reading one may wait (a
// pipe, the terminal), and nothing may wait with a lock held.
#pragma once

#include <cstdint>

#include "support/secret.h"
#include "tool/terminal/ask.h"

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
// Devices are never read (the null device gives nothing), nor a file the
// kernel makes as it is read (procfs, sysfs: its size says nothing of what
// it holds). A file readable by its group or by others draws a warning on
// standard error.
// Only "pass:" may give the empty passphrase: from any other source an
// empty one (an empty variable or line, end of input) is refused with
// MSG_SOURCE_EMPTY, which says how to ask for none (role picks -P or -N),
// and so is a new one of white space alone (MSG_SOURCE_BLANK); a current
// one is taken as it is.
// Returns 1 with *out held; 0 after a message on standard error (an unknown
// notation, a missing variable, an unreadable file or descriptor, a device,
// a kernel's file, a zero byte in the passphrase, an empty passphrase).
int passphrase_from_source(const char* source, SourceRole role, const char* prompt, SecretText* out);

// 1 when source is in one of the notations passphrase_from_source reads;
// otherwise MSG_SOURCE_UNKNOWN on standard error and 0. Nothing is read.
int passphrase_source_valid(const char* source);
