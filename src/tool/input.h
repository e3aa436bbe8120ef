// Reading a whole input file (a key to list, a PEM key to import) into
// memory, standard input for "-".
#pragma once

#include <cstdint>

#include "keyfile/buffer.h"

// Appends the bytes of the file at name to bytes. Returns 1, or 0 with
// errno set: the system's reason, or EFBIG when there are more than
// max_size bytes.
int input_read_file(const char* name, uint32_t max_size, Buffer* bytes);

// The same, but "-" names standard input.
int input_read(const char* name, uint32_t max_size, Buffer* bytes);
