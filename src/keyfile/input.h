// Reading a whole file that a command was given (a key file, a ".pub" file,
// a PEM key to import) into memory, once: the commands then work on the
// bytes, so what they check and what they use are the same. Only regular
// files are read, and opening never waits (a FIFO or a terminal cannot make
// the tool hang) nor makes a terminal the tool's own.
#pragma once

#include <cstdint>
#include <span>

#include "keyfile/buffer.h"
#include "support/dir_entry.h"

// Outcomes of the readers. Nothing is read from anything but a regular file.
enum ReadResult : int {
    READ_OK = 1,
    READ_FAILED = 0,       // it could not be opened or read; errno says why (ENOENT, EACCES, ...)
    READ_NOT_REGULAR = 2,  // a directory, FIFO, device or socket is at the name
    READ_TOO_BIG = 3,      // it holds more than the caller's limit
    READ_LINK = 4,         // keyfile_read_for_update only: a symbolic link is at the name
    READ_HARD_LINKS = 5,   // keyfile_read_for_update only: the file has other names (hard links)
};

// Appends the whole content of the file at path (symbolic links followed:
// the user names what to read) to out, at most max_size bytes, and gives
// the identity of the file read in *identity when that is not null. Returns
// READ_OK, or another outcome with nothing the caller may use in out (it
// releases out as always; buffer_free wipes it). The read scratch is wiped.
ReadResult keyfile_read_file(const char* path, uint32_t max_size, Buffer* out, FileIdentity* identity);

// What a run read from a key file it is about to replace: the file (never a
// link to one) and its bytes. The span points into the caller's Buffer,
// which must stay as it is (no append, no free) until the commit.
struct ReadKey {
    FileIdentity identity;
    std::span<const uint8_t> content;
};

// For a key file that will be replaced (-p, -c): as keyfile_read_file, but
// the name itself must be a regular file: a symbolic link there is not
// followed (READ_LINK), since the commit replaces what is at the name and
// would otherwise leave the file the link names as it was; for the same
// reason a file with other names (a link count above 1) is not taken
// (READ_HARD_LINKS): they would keep the old content. On READ_OK,
// *read describes the bytes appended to out, for the commit's check that
// the file was not changed meanwhile.
ReadResult keyfile_read_for_update(const char* path, uint32_t max_size, Buffer* out, ReadKey* read);
