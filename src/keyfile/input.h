// Reading a whole file that a command was given (a key file, a ".pub" file,
// a PEM key to import) into memory, once: the commands then work on the
// bytes, so what they check and what they use are the same. Only regular
// files are read, and opening never waits (a FIFO or a terminal cannot make
// the tool hang) nor makes a terminal the tool's own. The inputs of the
// listing and auditing commands may also be streams (pipes, named pipes,
// sockets); they have readers of their own below.
#pragma once

#include <cstdint>
#include <span>

#include "keyfile/buffer.h"
#include "support/dir_entry.h"

// Outcomes of the readers. keyfile_read_file and keyfile_read_for_update
// read nothing but a regular file.
enum ReadResult : int {
    READ_OK = 1,
    READ_FAILED = 0,       // it could not be opened or read; errno says why (ENOENT, EACCES, ...)
    READ_NOT_REGULAR = 2,  // a directory, FIFO, device or socket is at the name
    READ_TOO_BIG = 3,      // it holds more than the caller's limit
    READ_LINK = 4,         // keyfile_read_for_update only: a symbolic link is at the name
    READ_HARD_LINKS = 5,   // keyfile_read_for_update only: the file has other names (hard links)
    READ_DEVICE = 6,       // keyfile_read_input only: a character or block device (a terminal,
                           // /dev/null, /dev/zero, a disk), refused without opening or reading it
    READ_DIRECTORY = 7,    // keyfile_read_input, keyfile_read_descriptor: a directory (to be walked)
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

// For the inputs of the listing and auditing commands, which may be streams
// as well as files. A regular file is read as keyfile_read_file reads it. A
// named pipe (also /dev/fd/N from a process substitution, or /dev/stdin
// when that is a pipe) is opened without blocking and read to its end: one
// without a writer gives empty input at once, one with a writer is waited
// on until the writer closes it. A device is READ_DEVICE and a directory
// READ_DIRECTORY, both before anything is opened; anything else that cannot
// be opened (a socket's name) is READ_FAILED with errno set. More than
// max_size bytes is READ_TOO_BIG, and reading stops there. *identity, when
// not null, is what was opened. Returns READ_OK, or another outcome with
// nothing the caller may use in out. The read scratch is wiped.
ReadResult keyfile_read_input(const char* path, uint32_t max_size, Buffer* out, FileIdentity* identity);

// Reads the open descriptor fd (standard input, for "-") from where it
// stands to its end, appending to out: a regular file, a pipe, a socket or a
// device alike (whether a terminal or a device is fit to read is the
// caller's decision; a device without an end is cut by max_size). A
// non-blocking descriptor is waited on. A directory is READ_DIRECTORY; more
// than max_size bytes READ_TOO_BIG. fd is left open. Returns READ_OK, or
// another outcome with nothing the caller may use in out (READ_FAILED with
// errno set). The read scratch is wiped.
ReadResult keyfile_read_descriptor(int fd, uint32_t max_size, Buffer* out);
