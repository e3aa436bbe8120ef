// Reading a whole input file a command is given (keys to list, a PEM key to
// import) into memory, with standard input for "-".
#pragma once

#include <cstdint>

#include "keyfile/buffer.h"
#include "keyfile/input.h"
#include "support/secret.h"
#include "support/dir_entry.h"
#include "tool/terminal/ask.h"

// A file given to -l, -e or -a that holds no key.
inline constexpr char MSG_NOT_KEYS[] = "%s: not a key file\n";
// A place in a file that gave no key: the file, the line and why.
inline constexpr char MSG_ENTRY_PROBLEM[] = "%s:%u: %s\n";

// Appends what name holds to bytes, at most max_size bytes: standard input
// for "-" (its identity left zero), else the file or pipe as
// keyfile_read_input reads it (a regular file, a named pipe or a pipe; a
// pipe with no writer gives nothing at once; devices and directories
// refused unread). Prints nothing.
ReadResult input_read(const char* name, uint32_t max_size, Buffer* bytes, FileIdentity* identity);

// Tells why name could not be read (the name shown escaped): the system's
// reason on standard error (MSG_SYSTEM_ERROR, as perror prints it) for
// READ_FAILED, else MSG_NOT_REGULAR or MSG_INPUT_TOO_LARGE on the console.
void input_say_failure(const Console& console, const char* name, ReadResult result);

// Why name could not be read, in a few words (for a JSON error member):
// the system's reason (saved_errno) for READ_FAILED, else what the name is.
const char* input_failure_reason(ReadResult result, int saved_errno);

// The passphrase that opens the PKCS#12 bundles read (-l, -a --passin):
// read from source into *out now, before any input, as a passphrase always
// is (a source may wait, at a terminal it asks). *passphrase is out's text,
// or null when no source is given. Returns 1, or 0 after the source's
// message on standard error.
int input_bundle_passphrase(const SecretText& source, SecretText* out, const char** passphrase);
