// Replacing a file's contents so that a failure never costs the old contents:
// the new bytes go to a fresh file beside it, which is flushed to disk and
// then renamed over the old name.
#pragma once

#include <cstdint>

// What kind of file is replaced: it decides the new file's permission bits
// and what happens to a symbolic link at the name.
enum class ReplaceKind {
    // A secret (a key file): a symbolic link at the name is followed and the
    // file it names is replaced; the new file has mode 0600 exactly.
    secret,
    // A public text file (a ".pub" file): a symbolic link at the name is
    // itself replaced by the new file and never written through; the new
    // file keeps the permission bits of a regular file it replaces, and a new
    // name gets 0666 less the umask, as rewriting the file in place would.
    public_text,
};

// Replaces the file at path with size bytes of data. SIGXFSZ is ignored
// while the file is written (its old disposition is put back afterwards), so
// a file size limit fails the write with EFBIG instead of ending the process
// half way. Returns 1 on success; 0 on failure with errno of the failing
// step, the old file untouched and no temporary file left.
int replace_file_contents(const char* path, const uint8_t* data, uint32_t size,
                          ReplaceKind kind = ReplaceKind::secret);
