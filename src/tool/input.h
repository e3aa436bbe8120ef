// Reading a whole input file a command is given (keys to list, a PEM key to
// import) into memory, with standard input for "-".
#pragma once

#include <cstdint>

#include "keyfile/buffer.h"
#include "keyfile/input.h"
#include "support/dir_entry.h"
#include "tool/ask.h"

// Appends what name holds to bytes, at most max_size bytes: standard input
// for "-" (its identity left zero), else the file as keyfile_read_file reads
// it (a regular file only, opened without waiting). Prints nothing.
ReadResult input_read(const char* name, uint32_t max_size, Buffer* bytes, FileIdentity* identity);

// Tells why name could not be read (the name shown escaped): the system's
// reason on standard error (MSG_SYSTEM_ERROR, as perror prints it) for
// READ_FAILED, else MSG_NOT_REGULAR or MSG_INPUT_TOO_LARGE on the console.
void input_say_failure(const Console& console, const char* name, ReadResult result);
