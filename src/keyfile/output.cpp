// see output.h
#include "keyfile/output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "support/signals.h"
#include "support/wipe.h"

namespace {

constexpr mode_t SECRET_MODE = 0600;
constexpr mode_t TEXT_MODE = 0666;  // less the umask, as fopen creates files
constexpr size_t COMPARE_CHUNK = 4096;
constexpr size_t PUB_SUFFIX_LENGTH = sizeof KEYFILE_PUB_SUFFIX - 1;
// The letters of a temporary name's random part, and how often a name that
// is taken is tried again.
constexpr char NAME_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned MAX_NAME_TRIES = 100;
constexpr char PROC_FD[] = "/proc/self/fd/";

// An outcome of a step, with the error of the call that failed (taken at
// once, before anything else can change errno).
OutputOutcome outcome(OutputResult result, PairPart part)
{
    const bool has_error = result == OUTPUT_FAILED || result == OUTPUT_PUB_STALE;
    return OutputOutcome{result, part, has_error ? errno : 0};
}

// What is at one name of a directory, as the checks see it.
struct Found {
    OutputResult result = OUTPUT_OK;
    OutputEntry entry;
    mode_t mode = 0;  // permission bits of a regular file
    uid_t owner = 0;  // of what is there
};

// A link to a device, FIFO or socket: replacing it would take the place of
// a way to one, which is never what an output is for.
bool links_to_special_file(int dir_fd, const std::string& leaf)
{
    struct stat target;
    if (::fstatat(dir_fd, leaf.c_str(), &target, 0) != 0)
        return false;  // a link to nothing, or a loop: nothing is reached through it
    return S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode) || S_ISFIFO(target.st_mode) ||
           S_ISSOCK(target.st_mode);
}

Found look_at(int dir_fd, const std::string& leaf, const FileIdentity* input)
{
    Found found;
    struct stat info;
    if (!dir_entry_stat(dir_fd, leaf, &info)) {
        if (errno != ENOENT)
            found.result = OUTPUT_FAILED;
        return found;
    }
    found.entry.identity = file_identity(info);
    found.owner = info.st_uid;
    if (S_ISLNK(info.st_mode)) {
        found.entry.kind = OUTPUT_LINK;
        if (links_to_special_file(dir_fd, leaf))
            found.result = OUTPUT_NOT_REGULAR;
    } else if (!S_ISREG(info.st_mode)) {
        found.result = OUTPUT_NOT_REGULAR;
    } else {
        found.entry.kind = OUTPUT_REGULAR;
        found.mode = info.st_mode & 0777;
        if (input != nullptr && *input == found.entry.identity)
            found.result = OUTPUT_IS_INPUT;
    }
    return found;
}

// look_at, and nothing in /dev is ever an output.
Found look_at_output(const DirEntry& dir, const FileIdentity* input)
{
    Found found = look_at(dir.dir_fd, dir.leaf, input);
    if (found.result == OUTPUT_OK && dir_entry_under_dev(dir.dir_fd))
        found.result = OUTPUT_UNDER_DEV;
    return found;
}

// look_at for a ".pub": another user's is not ours to replace.
Found look_at_pub(int dir_fd, const std::string& leaf, const FileIdentity* input)
{
    Found found = look_at(dir_fd, leaf, input);
    if (found.result == OUTPUT_OK && found.entry.kind != OUTPUT_ABSENT && found.owner != ::geteuid())
        found.result = OUTPUT_NOT_OURS;
    return found;
}

// The ".pub" name beside a key file's; ENAMETOOLONG when it cannot exist.
int pub_leaf_of(const char* key_path, const std::string& key_leaf, std::string* pub_leaf)
{
    if (std::strlen(key_path) + PUB_SUFFIX_LENGTH >= PATH_MAX || key_leaf.size() + PUB_SUFFIX_LENGTH > NAME_MAX) {
        errno = ENAMETOOLONG;
        return 0;
    }
    *pub_leaf = key_leaf + KEYFILE_PUB_SUFFIX;
    return 1;
}

// Whether an open file holds the bytes read, no more and no fewer.
// OUTPUT_FAILED with errno when it cannot be read.
OutputResult compare_content(int fd, std::span<const uint8_t> content)
{
    uint8_t chunk[COMPARE_CHUNK];
    WipeGuard<uint8_t[COMPARE_CHUNK]> wipe_chunk(chunk);
    for (;;) {
        // One byte more than is left, so that a longer file shows.
        const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, content.size() + 1));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return OUTPUT_FAILED;
        const auto count = static_cast<size_t>(got);
        if (count == 0)
            return content.empty() ? OUTPUT_OK : OUTPUT_CHANGED;
        if (count > content.size() || std::memcmp(chunk, content.data(), count) != 0)
            return OUTPUT_CHANGED;
        content = content.subspan(count);
    }
}

// Whether the file at the name is still the one that was read, with the
// same bytes (and, when sole_name, no other name: a key file read for
// update). It is opened without following a link and without waiting.
OutputResult compare_with_read(int dir_fd, const std::string& leaf, const ReadKey& read, bool sole_name)
{
    const int fd = ::openat(dir_fd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP ? OUTPUT_CHANGED : OUTPUT_FAILED;
    struct stat info;
    OutputResult result = OUTPUT_FAILED;
    if (::fstat(fd, &info) == 0)
        result = S_ISREG(info.st_mode) && (!sole_name || info.st_nlink == 1) && file_identity(info) == read.identity
                     ? compare_content(fd, read.content)
                     : OUTPUT_CHANGED;
    // Only read from: closing it cannot lose anything.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}

// The last look before a rename: the name must hold what the caller saw.
OutputResult still_as_expected(int dir_fd, const std::string& leaf, const ExpectedOutput& expected,
                               const FileIdentity* input)
{
    const Found now = look_at(dir_fd, leaf, input);
    if (now.result != OUTPUT_OK)
        return now.result;
    if (now.entry.kind != expected.entry.kind || now.entry.identity != expected.entry.identity)
        return OUTPUT_CHANGED;
    return expected.read != nullptr ? compare_with_read(dir_fd, leaf, *expected.read, true) : OUTPUT_OK;
}

// The new file's bits: a secret's are fixed; public text keeps those of a
// regular file it replaces, and a new one keeps what its creation gave it.
std::optional<mode_t> final_mode(OutputContent content, const Found& old)
{
    if (content == OutputContent::secret)
        return SECRET_MODE;
    if (old.entry.kind == OUTPUT_REGULAR)
        return old.mode;
    return std::nullopt;
}

mode_t creation_mode(OutputContent content)
{
    return content == OutputContent::secret ? SECRET_MODE : TEXT_MODE;
}

// A temporary file for leaf holding bytes, on disk.
int write_temporary(int dir_fd, const std::string& leaf, std::span<const uint8_t> bytes, OutputContent content,
                    const Found& old, TempFile* temp)
{
    return temp_file_create(dir_fd, leaf, creation_mode(content), temp) &&
           temp_file_fill(temp, bytes, final_mode(content, old));
}

// A new temporary name of leaf, of the pattern the sweeps know (see
// dir_entry.h), from the kernel's generator so that another user cannot
// plant the names tried. Returns 1, or 0 with errno.
int temporary_name(const std::string& leaf, std::string* name)
{
    uint8_t random[TEMP_NAME_RANDOM];
    WipeGuard<uint8_t[TEMP_NAME_RANDOM]> wipe_random(random);
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return 0;
    *name = "." + leaf.substr(0, TEMP_LEAF_KEPT) + TEMP_NAME_MARK;
    for (const uint8_t byte : random)
        *name += NAME_ALPHABET[byte % (sizeof NAME_ALPHABET - 1)];
    if (temp_file_name_of(*name, leaf))
        return 1;
    errno = EINVAL;
    return 0;
}

// Gives a finished temporary file a name in its directory, so that putting
// it in is a rename alone: the link, which needs room (ENOSPC, EDQUOT) and a
// link count (EMLINK), is made while nothing at the output's names has
// changed yet. A file made with a name has one already. A kill leaves the
// name to the next sweep. Returns 1, or 0 with errno.
int give_name(TempFile* temp, const std::string& leaf)
{
    if (!temp->unnamed)
        return 1;
    const std::string from = PROC_FD + std::to_string(temp->fd);
    for (unsigned attempt = 0; attempt < MAX_NAME_TRIES; attempt++) {
        std::string name;
        if (!temporary_name(leaf, &name))
            return 0;
        if (::linkat(AT_FDCWD, from.c_str(), temp->dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp->name = name;
            temp->unnamed = false;
            return 1;
        }
        if (errno != EEXIST)
            return 0;
    }
    return 0;
}

// A finished temporary file for leaf: written, on disk and named.
int finish_temporary(int dir_fd, const std::string& leaf, std::span<const uint8_t> bytes, OutputContent content,
                     const Found& old, TempFile* temp)
{
    return write_temporary(dir_fd, leaf, bytes, content, old, temp) && give_name(temp, leaf);
}

// Puts the temporary file in at leaf: at a name that was free only while it
// still is (a file that appeared there meanwhile is another run's).
OutputResult place(TempFile* temp, const std::string& leaf, const ExpectedOutput& expected)
{
    if (expected.entry.kind != OUTPUT_ABSENT)
        return temp_file_place_over(temp, leaf) ? OUTPUT_OK : OUTPUT_FAILED;
    if (temp_file_place_new(temp, leaf))
        return OUTPUT_OK;
    return errno == EEXIST ? OUTPUT_CHANGED : OUTPUT_FAILED;
}

// The key file's name for its ".pub"'s: leaf less the suffix.
std::string key_leaf_of(const std::string& pub_leaf)
{
    return pub_leaf.ends_with(KEYFILE_PUB_SUFFIX) ? pub_leaf.substr(0, pub_leaf.size() - PUB_SUFFIX_LENGTH)
                                                  : pub_leaf;
}

// The last look before a single file's rename: its own name and, for a
// ".pub", the key beside it.
OutputOutcome file_still_as_expected(const DirEntry& dir, const ExpectedOutput& expected, const FileIdentity* input,
                                     const ReadKey* key_beside)
{
    const OutputResult own = still_as_expected(dir.dir_fd, dir.leaf, expected, input);
    if (own != OUTPUT_OK || key_beside == nullptr)
        return outcome(own, PairPart::key);
    return outcome(compare_with_read(dir.dir_fd, key_leaf_of(dir.leaf), *key_beside, false), PairPart::key);
}

// The two names of a pair in their opened directory, and what is at each.
struct Pair {
    DirEntry dir;
    std::string pub_leaf;
    Found key;
    Found pub;
};

// Opens the directory and looks at both names: OUTPUT_OK, or the first
// refusal with the name it concerns.
OutputOutcome look_at_pair(const char* key_path, const FileIdentity* input, Pair* pair)
{
    if (!dir_entry_open(key_path, &pair->dir))
        return outcome(OUTPUT_FAILED, PairPart::key);
    pair->key = look_at_output(pair->dir, input);
    if (pair->key.result != OUTPUT_OK)
        return outcome(pair->key.result, PairPart::key);
    if (!pub_leaf_of(key_path, pair->dir.leaf, &pair->pub_leaf))
        return outcome(OUTPUT_FAILED, PairPart::pub);
    pair->pub = look_at_pub(pair->dir.dir_fd, pair->pub_leaf, input);
    return outcome(pair->pub.result, PairPart::pub);
}

// Both temporary files written, on disk, and then both named: everything
// that can fail for room comes before the first rename. The directory is
// flushed once, after both are in place: the temporary names need not last.
OutputOutcome finish_pair(const Pair& pair, std::span<const uint8_t> key_bytes, std::span<const uint8_t> pub_bytes,
                          TempFile* key_temp, TempFile* pub_temp)
{
    const int dir_fd = pair.dir.dir_fd;
    if (!write_temporary(dir_fd, pair.dir.leaf, key_bytes, OutputContent::secret, pair.key, key_temp))
        return outcome(OUTPUT_FAILED, PairPart::key);
    if (!write_temporary(dir_fd, pair.pub_leaf, pub_bytes, OutputContent::public_text, pair.pub, pub_temp))
        return outcome(OUTPUT_FAILED, PairPart::pub);
    if (!give_name(key_temp, pair.dir.leaf))
        return outcome(OUTPUT_FAILED, PairPart::key);
    if (!give_name(pub_temp, pair.pub_leaf))
        return outcome(OUTPUT_FAILED, PairPart::pub);
    return OutputOutcome{};
}

// The last look at both names before anything is replaced.
OutputOutcome pair_still_as_expected(const Pair& pair, const ExpectedOutput& expected, const FileIdentity* input)
{
    const OutputResult key = still_as_expected(pair.dir.dir_fd, pair.dir.leaf, expected, input);
    if (key != OUTPUT_OK)
        return outcome(key, PairPart::key);
    return outcome(look_at_pub(pair.dir.dir_fd, pair.pub_leaf, input).result, PairPart::pub);
}

// The two renames, key file first: see output.h for why. The ".pub"
// replaces whatever is at its name by then: it belongs with the key just
// put in.
OutputOutcome place_pair(const Pair& pair, const ExpectedOutput& expected, TempFile* key_temp, TempFile* pub_temp)
{
    const OutputResult key = place(key_temp, pair.dir.leaf, expected);
    if (key != OUTPUT_OK)
        return outcome(key, PairPart::key);
    if (!temp_file_place_over(pub_temp, pair.pub_leaf))
        return outcome(OUTPUT_PUB_STALE, PairPart::pub);
    // Both are in place; a failure to make that durable changes nothing now.
    (void)dir_entry_sync(pair.dir.dir_fd);
    return OutputOutcome{};
}

}  // namespace

ExpectedOutput keyfile_expect_read(const ReadKey* read)
{
    ExpectedOutput expected;
    expected.entry.kind = OUTPUT_REGULAR;
    expected.entry.identity = read->identity;
    expected.read = read;
    return expected;
}

OutputOutcome keyfile_check_output(const char* path, const FileIdentity* input, OutputEntry* entry)
{
    DirEntry dir;
    if (!dir_entry_open(path, &dir))
        return outcome(OUTPUT_FAILED, PairPart::key);
    const Found found = look_at_output(dir, input);
    *entry = found.entry;
    return outcome(found.result, PairPart::key);
}

OutputOutcome keyfile_check_pair(const char* key_path, const FileIdentity* input, OutputEntry* key_entry,
                                 OutputEntry* pub_entry)
{
    Pair pair;
    const OutputOutcome looked = look_at_pair(key_path, input, &pair);
    *key_entry = pair.key.entry;
    if (pub_entry != nullptr)
        *pub_entry = pair.pub.entry;
    return looked;
}

OutputOutcome keyfile_commit_file(const char* path, std::span<const uint8_t> bytes, OutputContent content,
                                  const ExpectedOutput& expected, const FileIdentity* input,
                                  const ReadKey* key_beside)
{
    DirEntry dir;
    if (!dir_entry_open(path, &dir))
        return outcome(OUTPUT_FAILED, PairPart::key);
    const Found old = look_at_output(dir, input);
    if (old.result != OUTPUT_OK)
        return outcome(old.result, PairPart::key);
    temp_file_sweep(dir.dir_fd, {dir.leaf});
    const SaveSignalGuard held;
    TempFile temp;  // removed before the signals are let through, unless put in
    if (!finish_temporary(dir.dir_fd, dir.leaf, bytes, content, old, &temp))
        return outcome(OUTPUT_FAILED, PairPart::key);
    const OutputOutcome looked = file_still_as_expected(dir, expected, input, key_beside);
    if (!looked.ok())
        return looked;
    const OutputResult placed = place(&temp, dir.leaf, expected);
    // The new file is in place; a failure to make that durable changes nothing now.
    if (placed == OUTPUT_OK)
        (void)dir_entry_sync(dir.dir_fd);
    return outcome(placed, PairPart::key);
}

OutputOutcome keyfile_commit_pair(const char* key_path, std::span<const uint8_t> key_bytes,
                                  std::span<const uint8_t> pub_bytes, const ExpectedOutput& expected,
                                  const FileIdentity* input)
{
    Pair pair;
    const OutputOutcome looked = look_at_pair(key_path, input, &pair);
    if (!looked.ok())
        return looked;
    temp_file_sweep(pair.dir.dir_fd, {pair.dir.leaf, pair.pub_leaf});
    const SaveSignalGuard held;
    // Both removed before the signals are let through, unless put in; both
    // stay locked until the pair is complete (see keylock.h).
    TempFile key_temp;
    TempFile pub_temp;
    OutputOutcome result = finish_pair(pair, key_bytes, pub_bytes, &key_temp, &pub_temp);
    if (result.ok())
        result = pair_still_as_expected(pair, expected, input);
    if (result.ok())
        result = place_pair(pair, expected, &key_temp, &pub_temp);
    return result;
}
