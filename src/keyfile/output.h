// Writing the files the commands make (a key file and its ".pub", an
// export) so that none of them can be turned into a trap, none is ever
// left half-written over a good one, and nothing else of ours is left
// beside them.
//
// Every output is written to a new temporary file in its directory (see
// dir_entry.h: unnamed where the file system allows it), flushed to disk,
// given a temporary name, and only then put in at its name: by a rename
// that replaces nothing when the name was free (a link where the file
// system has no such rename; either way a file that appeared there
// meanwhile is never lost), else by a rename over it. Leftovers of runs that were killed are
// removed first. The name is reached through its directory and never
// resolved: a symbolic link at it is replaced by the new file, never
// written through, so a link planted at an output's name cannot send a
// secret elsewhere. The new file belongs to the user running the tool (it is
// never given the owner of the file it replaces). Only a regular file or a
// link is ever replaced: a directory, device, FIFO or socket at the name is
// refused, and so is a link to a device, FIFO or socket, the very file the
// command reads from, and anything in /dev or below it.
//
// The pair: a key file and its ".pub" are written as both temporary files,
// each flushed to disk, then both are given names in the directory (the
// steps that need room: a directory entry, a link count, quota), and only
// then put in by two renames, the key file first; the directory is flushed
// after both. An error before the key file's rename leaves both old files
// byte for byte; only the two renames are a window in which the pair can be
// split. The key goes first because a crash between the two must leave
// something a user can repair, and only a ".pub" can be made again: it
// follows from the key file, whose clear part holds the public key and the
// comment ("morvik -e pub -f KEY -o KEY.pub" writes it anew), while a
// private key that is not at its name is lost for good. A ".pub" that
// belongs to another user is refused before anything is written: in a
// shared directory it could not be replaced, and it is not ours to replace
// elsewhere.
#pragma once

#include <cstdint>
#include <span>

#include "keyfile/input.h"
#include "support/dir_entry.h"

// What a ".pub" name adds to its key file's name.
inline constexpr char KEYFILE_PUB_SUFFIX[] = ".pub";

// What is at an output's name; links are not followed.
enum OutputKind : int {
    OUTPUT_ABSENT = 0,
    OUTPUT_REGULAR = 1,
    OUTPUT_LINK = 2,  // a symbolic link: replaced by the new file, never followed
};

struct OutputEntry {
    OutputKind kind = OUTPUT_ABSENT;
    FileIdentity identity;  // of the entry itself (a link's own inode); zero when absent
};

// What the caller saw at an output's name before deciding to replace it: the
// commit replaces the name only while it still holds exactly that. For a
// key file that was read (-p, -c) the read is given too, and the file must
// still be that file with those bytes and no other name.
struct ExpectedOutput {
    OutputEntry entry;
    const ReadKey* read = nullptr;  // null when the file was not read
};

// The ExpectedOutput of a key file read by keyfile_read_for_update.
ExpectedOutput keyfile_expect_read(const ReadKey* read);

// Outcomes of the checks and the commits.
enum OutputResult : int {
    OUTPUT_OK = 1,
    OUTPUT_FAILED = 0,       // a system call failed (ENAMETOOLONG: a name that cannot exist)
    OUTPUT_NOT_REGULAR = 2,  // a directory, device, FIFO or socket is at the name
    OUTPUT_IS_INPUT = 3,     // the name holds the file the command reads (same device and inode)
    OUTPUT_CHANGED = 4,      // what is at the name is no longer what the caller saw or read
    OUTPUT_PUB_STALE = 5,    // keyfile_commit_pair: the key file was replaced but its ".pub" could not be
    OUTPUT_NOT_OURS = 6,     // the ".pub" of a pair belongs to another user
    OUTPUT_UNDER_DEV = 7,    // the name is in /dev or below it
};

// Which name of a pair an outcome concerns.
enum class PairPart { key, pub };

// How a check or a commit ended, as one value: what happened, which name of
// a pair it concerns (always the key's for a single file), and the system's
// error for OUTPUT_FAILED and OUTPUT_PUB_STALE (0 otherwise).
struct OutputOutcome {
    OutputResult result = OUTPUT_OK;
    PairPart part = PairPart::key;
    int error = 0;

    bool ok() const { return result == OUTPUT_OK; }
    bool operator==(OutputResult other) const { return result == other; }
};

// How the new file's permission bits are set.
enum class OutputContent {
    secret,       // mode 0600 exactly (a key file, a private key export)
    public_text,  // the bits of a regular file it replaces, else 0666 less the umask
};

// Looks at the name an output will be written to, before the user is asked
// whether to replace it: *entry tells what is there. Returns OUTPUT_OK, or
// OUTPUT_NOT_REGULAR (a link to a device, FIFO or socket included),
// OUTPUT_UNDER_DEV, OUTPUT_IS_INPUT (when input is not null and the name
// holds that file), or OUTPUT_FAILED with the error (a directory that
// cannot be opened, a name that is too long, a status that cannot be read:
// never taken for "absent").
OutputOutcome keyfile_check_output(const char* path, const FileIdentity* input, OutputEntry* entry);

// keyfile_check_output for a key file and its ".pub" at once, so that a
// ".pub" name that cannot exist (ENAMETOOLONG), cannot be replaced or
// belongs to another user (OUTPUT_NOT_OURS) is found before anything is
// asked or written. *key_entry tells what is at the key file's name,
// *pub_entry (when not null) what is at the ".pub"'s.
OutputOutcome keyfile_check_pair(const char* key_path, const FileIdentity* input, OutputEntry* key_entry,
                                 OutputEntry* pub_entry = nullptr);

// Replaces the file at path with bytes (an export to -o, a key file whose
// ".pub" does not change). input, when not null, is the file the command
// read, which must not be at path. Nothing is replaced unless every step
// before the rename succeeded and the name still holds what expected says;
// where expected says the name was free, the new file is put in only while
// it still is (OUTPUT_CHANGED otherwise). key_beside, when not null, is a
// key file read at path less its ".pub" (the key whose ".pub" this is): it
// must still be there as read (the same file, the same bytes), else
// OUTPUT_CHANGED with the key's part. Returns OUTPUT_OK, or another outcome
// with the old file untouched and no temporary file left. Catchable signals
// that would end the process are held back while the temporary file exists
// (see SaveSignalGuard).
OutputOutcome keyfile_commit_file(const char* path, std::span<const uint8_t> bytes, OutputContent content,
                                  const ExpectedOutput& expected, const FileIdentity* input,
                                  const ReadKey* key_beside = nullptr);

// Replaces the key file at key_path with key_bytes (mode 0600) and its
// ".pub" with pub_bytes (OutputContent::public_text), in the order and with
// the guarantees told at the top of this header; expected is about the key
// file's name (a free name is taken only while it is free, as for
// keyfile_commit_file). Returns OUTPUT_OK with both replaced;
// OUTPUT_PUB_STALE (with the error) when the key file was put in but the
// ".pub"'s rename then failed, so the caller can tell the user to write the
// ".pub" anew; any other outcome with both old files byte for byte. No
// temporary file is left in any case.
OutputOutcome keyfile_commit_pair(const char* key_path, std::span<const uint8_t> key_bytes,
                                  std::span<const uint8_t> pub_bytes, const ExpectedOutput& expected,
                                  const FileIdentity* input);
