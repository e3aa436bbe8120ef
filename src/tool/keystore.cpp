// see keystore.h
#include "tool/keystore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "keyfile/keyfile.h"
#include "keyfile/keylock.h"
#include "support/escape.h"
#include "tool/constants.h"
#include "tool/describe.h"
#include "tool/findings.h"
#include "tool/messages.h"

namespace {

// The comment from -C (cut to 1023 characters), or user@host. Returns 0
// (after perror) when the host name is not available.
int form_comment(const NewKeyStore& store, const passwd& user, std::string* comment)
{
    if (store.comment != nullptr) {
        *comment = keystore_comment_option(store.comment);
        return 1;
    }
    char host[KEYTOOL_HOST_NAME_SIZE];
    if (::gethostname(host, sizeof host) < 0) {
        std::perror("gethostname");
        return 0;
    }
    host[sizeof host - 1] = '\0';
    *comment = std::string(user.pw_name) + "@" + host;
    comment->resize(std::min(comment->size(), KEYTOOL_COMMENT_SIZE - 1));
    return 1;
}

// What one pass of the save loop came to.
enum class Attempt : uint8_t { saved, saved_elsewhere, pub_stale, try_again, give_up, busy, changed };

// How many free names a key with -f tries when its own is taken.
constexpr unsigned FREE_NAME_TRIES = 100;

bool nothing_asked(const NewKeyStore& store)
{
    return store.key_file != nullptr && store.passphrases->fresh.held();
}

// What is at the key file's name, and the overwrite question when a file
// is there. A ".pub" of another user's is refused at once (a name typed at
// the prompt is asked again). Any other name that cannot be written is not
// reported here: the save that follows the questions fails on it and says
// why, as it always has.
Attempt look_at_name(const NewKeyStore& store, const std::string& name, OutputEntry* entry)
{
    PairPart part = PairPart::key;
    const OutputResult looked = keyfile_check_pair(name.c_str(), store.input, entry, &part);
    if (looked == OUTPUT_NOT_OURS) {
        keystore_say_pair_failed(store.console, name, looked, part, 0);
        return store.key_file != nullptr ? Attempt::give_up : Attempt::try_again;
    }
    if (looked != OUTPUT_OK)
        *entry = OutputEntry{};
    if (entry->kind != OUTPUT_ABSENT && !ask_overwrite(store.console, name.c_str()))
        return Attempt::give_up;
    return Attempt::saved;
}

// Writes both files under the key's lock (when a file is there to lock),
// replacing only what was seen at the name: a run that made the same key
// file meanwhile is never undone.
Attempt commit_under_lock(const NewKeyStore& store, const std::string& name, std::span<const uint8_t> image,
                          const std::string& public_line, const OutputEntry& entry)
{
    KeyLock lock;
    switch (keyfile_lock(name.c_str(), &lock)) {
    case LOCK_HELD:
    case LOCK_NO_FILE:
        break;
    case LOCK_BUSY:
        return Attempt::busy;
    case LOCK_FAILED: {
        // Most often the directory is missing or not writable: as a save fails.
        const int saved_errno = errno;
        say(store.console, MSG_SAVING_FAILED, terminal_text(name).c_str(), std::strerror(saved_errno));
        return Attempt::try_again;
    }
    }
    switch (keystore_commit_pair(store.console, name, image, public_line, ExpectedOutput{entry}, store.input)) {
    case PairSaved::saved:
        return Attempt::saved;
    case PairSaved::pub_stale:
        return Attempt::pub_stale;
    case PairSaved::changed:
        return Attempt::changed;
    case PairSaved::failed:
        break;
    }
    return Attempt::try_again;
}

// The pair at the first "NAME.N" where neither file is, put in only while
// the key's name is free. *name becomes the name used. Returns
// saved_elsewhere (or pub_stale), or give_up after MSG_SAVING_FAILED.
Attempt commit_under_free_name(const NewKeyStore& store, std::string* name, std::span<const uint8_t> image,
                               const std::string& public_line)
{
    const auto* line = reinterpret_cast<const uint8_t*>(public_line.data());
    for (unsigned n = 1; n <= FREE_NAME_TRIES; n++) {
        const std::string candidate = *name + "." + std::to_string(n);
        OutputEntry key_entry;
        OutputEntry pub_entry;
        PairPart part = PairPart::key;
        OutputResult result = keyfile_check_pair(candidate.c_str(), store.input, &key_entry, &part, &pub_entry);
        if (result == OUTPUT_OK && (key_entry.kind != OUTPUT_ABSENT || pub_entry.kind != OUTPUT_ABSENT))
            continue;
        if (result == OUTPUT_OK)
            result = keyfile_commit_pair(candidate.c_str(), image, std::span(line, public_line.size()),
                                         ExpectedOutput{}, store.input, &part);
        if (result == OUTPUT_CHANGED || result == OUTPUT_NOT_OURS || result == OUTPUT_NOT_REGULAR)
            continue;
        if (result != OUTPUT_OK && result != OUTPUT_PUB_STALE) {
            keystore_say_pair_failed(store.console, candidate, result, part, errno);
            return Attempt::give_up;
        }
        *name = candidate;
        return result == OUTPUT_OK ? Attempt::saved_elsewhere : Attempt::pub_stale;
    }
    say(store.console, MSG_SAVING_FAILED, terminal_text(*name).c_str(), REASON_CHANGED);
    return Attempt::give_up;
}

// A name another run holds, or took meanwhile: at the prompt the name is
// asked again; with -f the key is kept under a free name rather than lost
// (a changed name with a passphrase that was typed is asked about again,
// as any failed save is).
Attempt when_name_taken(const NewKeyStore& store, Attempt attempt, std::string* name,
                        std::span<const uint8_t> image, const std::string& public_line)
{
    if (attempt == Attempt::busy && store.key_file == nullptr) {
        say(store.console, MSG_KEY_IN_USE, terminal_text(*name).c_str());
        return Attempt::try_again;
    }
    if (attempt == Attempt::changed && !nothing_asked(store))
        return Attempt::try_again;
    const std::string taken = *name;
    const Attempt saved = commit_under_free_name(store, name, image, public_line);
    if (saved == Attempt::give_up)
        return saved;
    if (attempt == Attempt::busy)
        say(store.console, MSG_KEY_IN_USE_SAVED_INSTEAD, terminal_text(taken).c_str(), terminal_text(*name).c_str());
    else
        say(store.console, MSG_SAVED_INSTEAD, terminal_text(*name).c_str());
    return saved;
}

// One pass: the name, the overwrite question, the passphrase, the comment,
// and both files written.
Attempt save_once(const NewKeyStore& store, const passwd& user, const RSAPrivateKey& key,
                  const RSAPublicKey& public_key, RandomState* pool, std::string* name, std::string* comment)
{
    if (!ask_new_key_file(store.console, user, store.key_file, KEYTOOL_NEW_NAME_MAX, name))
        return Attempt::give_up;
    OutputEntry entry;
    const Attempt looked = look_at_name(store, *name, &entry);
    if (looked != Attempt::saved)
        return looked;
    SecretText passphrase;
    if (!passphrase_new(store.console, *store.passphrases, user, &passphrase) || !form_comment(store, user, comment))
        return Attempt::give_up;
    ScopedBuffer image;
    keyfile_encode_private(passphrase.c_str(), &key, comment->c_str(), pool, image.get());
    const std::string public_line = describe_public_line(public_key, comment->c_str());
    const Attempt attempt = commit_under_lock(store, *name, image.span(), public_line, entry);
    if (attempt != Attempt::busy && attempt != Attempt::changed)
        return attempt;
    return when_name_taken(store, attempt, name, image.span(), public_line);
}

// Saves until a pass succeeds. With nothing asked (a name and a passphrase
// given), a failed save ends the run instead of repeating the same save.
Attempt save_key_pair(const NewKeyStore& store, const passwd& user, const RSAPrivateKey& key,
                      const RSAPublicKey& public_key, RandomState* pool, std::string* name, std::string* comment)
{
    for (;;) {
        const Attempt attempt = save_once(store, user, key, public_key, pool, name, comment);
        if (attempt != Attempt::try_again || nothing_asked(store))
            return attempt;
    }
}

// What is shown once the pair is on disk, the fingerprint line last.
// Returns the status.
int show_saved(const NewKeyStore& store, const std::string& name, const RSAPublicKey& public_key,
               const std::string& comment, bool pub_stale)
{
    if (!store.quiet || pub_stale) {
        say(store.console, MSG_IDENTIFICATION_SAVED, terminal_text(name).c_str());
        say(store.console, MSG_PUBLIC_KEY_IS);
        std::fputs(describe_public_line(public_key, comment.c_str()).c_str(), stdout);
    }
    if (pub_stale) {
        keystore_say_pub_stale(store.console, name);
        return 1;
    }
    if (!store.quiet)
        say(store.console, MSG_PUBLIC_KEY_SAVED, terminal_text(name + KEYFILE_PUB_SUFFIX).c_str());
    Fingerprint fingerprint;
    StdkeyError error;
    if (!describe_fingerprint(public_key, &fingerprint, &error)) {
        say(store.console, MSG_FINGERPRINT_FAILED, error.text);
        return 1;
    }
    std::fputs(fingerprint_line(fingerprint, comment).c_str(), stdout);
    return 0;
}

}  // namespace

int keystore_seed_pool(const Console& console, const passwd& user, RandomState* pool)
{
    const std::string seed_path = home_path(user, KEYTOOL_SEED_FILE);
    random_initialize(pool, seed_path.c_str());
    if (!random_add_kernel_entropy(pool)) {
        say(console, MSG_NO_KERNEL_RANDOM, std::strerror(errno));
        return 0;
    }
    random_save(pool, seed_path.c_str());
    return 1;
}

void keystore_renew_seed(const passwd& user, RandomState* pool)
{
    random_save(pool, home_path(user, KEYTOOL_SEED_FILE).c_str());
}

int keystore_comment_fits(const Console& console, std::string_view comment)
{
    for (const char c : comment) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            say(console, MSG_COMMENT_NOT_ONE_LINE);
            return 0;
        }
    }
    return 1;
}

std::string_view keystore_comment_option(const char* comment)
{
    return {comment, ::strnlen(comment, KEYTOOL_COMMENT_SIZE - 1)};
}

const char* keystore_output_reason(OutputResult result, int saved_errno)
{
    switch (result) {
    case OUTPUT_NOT_REGULAR:
        return REASON_NOT_REGULAR;
    case OUTPUT_IS_INPUT:
        return REASON_IS_INPUT;
    case OUTPUT_CHANGED:
        return REASON_CHANGED;
    case OUTPUT_NOT_OURS:
        return REASON_NOT_OURS;
    case OUTPUT_UNDER_DEV:
        return REASON_UNDER_DEV;
    case OUTPUT_OK:
    case OUTPUT_FAILED:
    case OUTPUT_PUB_STALE:
        break;
    }
    return std::strerror(saved_errno);
}

int keystore_comment_given_fits(const Console& console, const Invocation& invocation)
{
    return invocation.comment == nullptr || keystore_comment_fits(console, keystore_comment_option(invocation.comment));
}

int keystore_audit_new_key(const Console& console, const RSAPrivateKey& key)
{
    const std::vector<std::string> found = audit_vulnerabilities({key.n, key.e, key.d, key.p, key.q, true});
    for (const std::string& text : found)
        say(console, MSG_NEW_KEY_VULNERABLE, text.c_str());
    return found.empty() ? 1 : 0;
}

PairSaved keystore_commit_pair(const Console& console, const std::string& name, std::span<const uint8_t> key_bytes,
                               const std::string& public_line, const ExpectedOutput& expected,
                               const FileIdentity* input)
{
    const auto* line = reinterpret_cast<const uint8_t*>(public_line.data());
    PairPart part = PairPart::key;
    const OutputResult result = keyfile_commit_pair(name.c_str(), key_bytes, std::span(line, public_line.size()),
                                                    expected, input, &part);
    if (result == OUTPUT_OK)
        return PairSaved::saved;
    if (result == OUTPUT_PUB_STALE)
        return PairSaved::pub_stale;
    keystore_say_pair_failed(console, name, result, part, errno);
    return result == OUTPUT_CHANGED ? PairSaved::changed : PairSaved::failed;
}

void keystore_say_pair_failed(const Console& console, const std::string& name, OutputResult result, PairPart part,
                              int saved_errno)
{
    const std::string shown = part == PairPart::pub ? name + KEYFILE_PUB_SUFFIX : name;
    say(console, MSG_SAVING_FAILED, terminal_text(shown).c_str(), keystore_output_reason(result, saved_errno));
}

namespace {

// The directory a new file at name goes in, which must exist and take new
// files: otherwise errno says why (ENOENT, ENOTDIR, EACCES, EROFS).
bool directory_takes_files(const std::string& name)
{
    const size_t slash = name.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    struct stat info;
    if (::stat(directory.c_str(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return ::access(directory.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

int keystore_name_can_be_saved(const Console& console, const std::string& name)
{
    if (!directory_takes_files(name)) {
        const int saved_errno = errno;
        say(console, MSG_SAVING_FAILED, terminal_text(name).c_str(), std::strerror(saved_errno));
        return 0;
    }
    return keystore_pub_is_ours(console, name);
}

int keystore_pub_is_ours(const Console& console, const std::string& name)
{
    OutputEntry entry;
    PairPart part = PairPart::key;
    const OutputResult looked = keyfile_check_pair(name.c_str(), nullptr, &entry, &part);
    if (looked != OUTPUT_NOT_OURS)
        return 1;
    keystore_say_pair_failed(console, name, looked, part, 0);
    return 0;
}

void keystore_say_pub_stale(const Console& console, const std::string& name)
{
    say(console, MSG_PUBLIC_KEY_NOT_SAVED, terminal_text(name + KEYFILE_PUB_SUFFIX).c_str());
    const std::string quoted = terminal_text(shell_quote(name));
    say(console, MSG_PUBLIC_KEY_STALE, quoted.c_str(), quoted.c_str());
}

int keystore_store_new_key(const NewKeyStore& store, const passwd& user, HeldPrivateKey* key,
                           const RSAPublicKey& public_key, RandomState* pool)
{
    std::string name;
    std::string comment;
    const Attempt attempt = save_key_pair(store, user, key->key, public_key, pool, &name, &comment);
    // Neither the key nor the pool is needed any more, whatever happened.
    rsa_clear_private_key(&key->key);
    key->filled = false;
    random_clear(pool);
    if (attempt != Attempt::saved && attempt != Attempt::saved_elsewhere && attempt != Attempt::pub_stale)
        return 1;
    const int status = show_saved(store, name, public_key, comment, attempt == Attempt::pub_stale);
    // Not where it was asked for: a script must not take the key for saved there.
    return attempt == Attempt::saved_elsewhere ? 1 : status;
}
