// Replacing a file's contents so that a failure never costs the old contents:
// the new bytes go to a fresh file beside it, which is flushed to disk and
// then renamed over the old name.
#pragma once

#include <cstdint>

// Replaces the file at path (following symbolic links to the file they name)
// with size bytes of data. The new file has mode 0600. Returns 1 on success;
// 0 on failure with errno of the failing step, the old file untouched and no
// temporary file left.
int replace_file_contents(const char* path, const uint8_t* data, uint32_t size);
