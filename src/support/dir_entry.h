// Files reached through their directory, held open, and their last name
// component: every step after the first works on the same directory
// (openat, fstatat, renameat) and never follows a symbolic link at the name.
// The pieces of a safe replace are here: a temporary file beside the name,
// written and flushed to disk, then renamed over it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Which file an open file or a name is: device and inode.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity file_identity(const struct stat& info);

// A name split into its directory, opened, and its last component. The
// directory is closed at scope exit.
struct DirEntry {
    int dir_fd = -1;
    std::string leaf;

    DirEntry() = default;
    ~DirEntry();
    DirEntry(const DirEntry&) = delete;
    DirEntry& operator=(const DirEntry&) = delete;
};

// Opens the directory of path (links on the way to it are followed; the
// last component is never resolved) and keeps the last component. Returns
// 1, or 0 with errno: ENAMETOOLONG for a path of PATH_MAX bytes or more or a
// last component over NAME_MAX, EISDIR for a path ending in "/", "." or
// "..", ENOENT for an empty path, else the error of opening the directory.
int dir_entry_open(const char* path, DirEntry* entry);

// Status of the name itself (a link is not followed). Returns 1, or 0 with
// errno (ENOENT when nothing is there).
int dir_entry_stat(int dir_fd, const std::string& leaf, struct stat* info);

// Makes the directory's entries durable. Returns 1, or 0 with errno; a
// directory that cannot be flushed through this descriptor (opened for
// search only) or on this file system counts as done.
int dir_entry_sync(int dir_fd);

// A new file beside a name, in the same directory so that a rename can put
// it in the name's place. Its descriptor is closed and the file removed at
// scope exit unless it was renamed.
struct TempFile {
    int dir_fd = -1;   // not owned
    int fd = -1;
    std::string name;  // empty once renamed or removed

    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

// Creates ".<leaf, cut to 200 bytes>.XXXXXX" (six name characters that
// differ between tries) in dir_fd with mode less the umask, exclusively and
// without following a link. Returns 1, or 0 with errno.
int temp_file_create(int dir_fd, std::string_view leaf, mode_t mode, TempFile* temp);

// Whether a temporary file's bytes are flushed to disk before it is closed.
enum class Flush : uint8_t {
    to_disk,  // fsync: what is renamed into place survives a crash
    none,     // left to the system: for a file whose loss in a crash costs nothing
};

// Sets the file's permission bits to mode when there is one (the file is
// ours: it never gets another owner), writes all of bytes, flushes them to
// disk (unless flush says not to) and closes the file. Returns 1, or 0 with
// errno of the failing step.
int temp_file_fill(TempFile* temp, std::span<const uint8_t> bytes, std::optional<mode_t> mode,
                   Flush flush = Flush::to_disk);

// Renames the file over leaf in its directory, replacing what is there (a
// link included: it is replaced, never followed). Returns 1, or 0 with
// errno; the file is then still there to be removed.
int temp_file_rename(TempFile* temp, const std::string& leaf);

// Writes all of bytes, resuming after short writes and interruptions.
// Returns 1, or 0 with errno (EIO for a write that wrote nothing).
int fd_write_all(int fd, std::span<const uint8_t> bytes);
