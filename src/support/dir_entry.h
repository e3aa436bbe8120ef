// Files reached through their directory, held open, and their last name
// component: every step after the first works on the same directory
// (openat, fstatat, renameat, linkat) and never follows a symbolic link at
// the name. The pieces of a safe replace are here: a temporary file in the
// name's directory, written and flushed to disk, then put in at the name.
//
// Temporary files. A temporary file is made without a name (O_TMPFILE)
// wherever the file system allows it, so that nothing of it can be seen or
// left behind until it is complete; it is linked in when it is: straight to
// the final name when that is free (a link never replaces anything), else to
// a temporary name that is at once renamed over the final one. Where the
// file system has no unnamed files (or /proc is missing), it is made under a
// temporary name from the start. Temporary names have one pattern,
// ".<name cut to 200 bytes>.morvik-XXXXXX" (six random letters or digits).
//
// The run that makes a temporary file holds flock(2) on it for as long as
// the file exists, so a file of that pattern that can be locked belongs to a
// run that has ended (killed, or its machine crashed): temp_file_sweep
// removes those leftovers before a save, so after any run a directory holds
// nothing of ours but the files themselves.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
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

// For sets of files seen, keyed by which file they are.
struct FileIdentityHash {
    size_t operator()(const FileIdentity& id) const
    {
        return static_cast<size_t>(id.inode * 0x9E3779B97F4A7C15ULL ^ id.device);
    }
};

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

// Whether the open directory is /dev or lies below it (its path as
// /proc/self/fd tells it; without /proc, whether it is /dev itself).
bool dir_entry_under_dev(int dir_fd);

// What is kept of a name in its temporary names, and what follows it.
inline constexpr size_t TEMP_LEAF_KEPT = 200;  // leaves room for the rest within NAME_MAX
inline constexpr char TEMP_NAME_MARK[] = ".morvik-";
inline constexpr size_t TEMP_NAME_RANDOM = 6;

// A new file in a directory, to be put in at a name there. Its descriptor
// is held open (and locked) until the TempFile ends; at scope exit a
// temporary name it still has is removed first, then the descriptor closed.
struct TempFile {
    int dir_fd = -1;       // not owned
    int fd = -1;
    std::string name;      // its temporary name while it has one
    bool unnamed = false;  // made with O_TMPFILE: linked in through /proc/self/fd

    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

// Whether entry is a temporary name of leaf: ".<leaf cut to 200 bytes>.morvik-"
// and six letters or digits.
bool temp_file_name_of(std::string_view entry, std::string_view leaf);

// Makes a temporary file for leaf in dir_fd with mode less the umask
// (unnamed where possible, else under a new temporary name, exclusively and
// without following a link) and locks it. Returns 1, or 0 with errno.
int temp_file_create(int dir_fd, std::string_view leaf, mode_t mode, TempFile* temp);

// Whether a temporary file's bytes are flushed to disk before it is put in.
enum class Flush : uint8_t {
    to_disk,  // fsync: what is put at the name survives a crash
    none,     // left to the system: for a file whose loss in a crash costs nothing
};

// Sets the file's permission bits to mode when there is one (the file is
// ours: it never gets another owner), writes all of bytes and flushes them to
// disk (unless flush says not to). The file stays open. Returns 1, or 0 with
// errno of the failing step.
int temp_file_fill(TempFile* temp, std::span<const uint8_t> bytes, std::optional<mode_t> mode,
                   Flush flush = Flush::to_disk);

// Puts the file in at leaf, which must be free: nothing there is ever
// replaced. Returns 1, or 0 with errno (EEXIST: something is at leaf).
int temp_file_place_new(TempFile* temp, const std::string& leaf);

// Puts the file in at leaf in one rename, replacing what is there (a link
// included: it is replaced, never followed). Returns 1, or 0 with errno;
// the file is then still ours to remove.
int temp_file_place_over(TempFile* temp, const std::string& leaf);

// Removes the leftovers of ended runs for each of leaves in dir_fd, in one
// pass over the directory: entries with a temporary name of a leaf that
// are regular files of the user running the tool and that nobody holds
// locked. Nothing else is touched (another user's file, a link, a name of
// another pattern). Best effort: what cannot be listed, opened or locked
// stays, and nothing is reported.
void temp_file_sweep(int dir_fd, std::initializer_list<std::string_view> leaves);

// Writes all of bytes, resuming after short writes and interruptions.
// Returns 1, or 0 with errno (EIO for a write that wrote nothing).
int fd_write_all(int fd, std::span<const uint8_t> bytes);
