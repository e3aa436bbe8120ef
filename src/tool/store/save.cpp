// see save.h
#include "tool/store/save.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "keyfile/keyfile.h"
#include "keyfile/keylock.h"
#include "tool/constants.h"
#include "tool/messages.h"
#include "tool/output/describe.h"
#include "tool/store/comment.h"
#include "tool/store/format.h"
#include "tool/store/pair.h"

// What this file tells its user.
// A new key with -f whose name another run holds or took meanwhile is kept under a free name.
constexpr char MSG_KEY_IN_USE_SAVED_INSTEAD[] =
    "%s is in use by another run; the new key was saved in %s instead.\n";
constexpr char MSG_SAVED_INSTEAD[] = "The new key was saved in %s instead.\n";
constexpr char MSG_FINGERPRINT_FAILED[] = "Computing the fingerprint failed: %s.\n";
constexpr char MSG_NEW_KEY_VULNERABLE[] =
    "Internal error: the new key failed its audit and is not saved: %s\n";

namespace {

// How a pass of saving a new key ended.
enum class SaveResult : uint8_t {
    saved,            // the key file and its ".pub" are in place
    saved_elsewhere,  // saved under a free name, not the one given
    pub_stale,        // the key file in place, its ".pub" not; nothing printed yet
    changed,          // nothing replaced: the name no longer held what was seen (said already)
    busy,             // another run holds the name
    ask_again,        // the save failed (said already) and the name is asked again
    given_up,         // end of input, a "no", or a failure with nothing to ask
};

// How many free names a key with -f tries when its own is taken.
constexpr unsigned FREE_NAME_TRIES = 100;

bool nothing_asked(const NewKeyStore& store)
{
    return store.key_file != nullptr && store.passphrases->fresh.held();
}

// Whether the key may be written at name: what is there, and the overwrite
// question when a file is there. 1 to go on, with *entry what was seen; 0
// with *refused what the save comes to: a ".pub" of another user's is
// refused at once (a name typed at the prompt is asked again), a "no" gives
// up. Any other name that cannot be written is not reported here: the save
// that follows the questions fails on it and says why, as it always has.
int name_may_be_used(const NewKeyStore& store, const std::string& name, OutputEntry* entry, SaveResult* refused)
{
    const OutputOutcome looked = keyfile_check_pair(name.c_str(), store.input, entry);
    if (looked.result == OUTPUT_NOT_OURS) {
        pair_say_failed(store.console, name, looked);
        *refused = store.key_file != nullptr ? SaveResult::given_up : SaveResult::ask_again;
        return 0;
    }
    if (!looked.ok())
        *entry = OutputEntry{};
    if (entry->kind != OUTPUT_ABSENT && !ask_overwrite(store.console, name.c_str())) {
        *refused = SaveResult::given_up;
        return 0;
    }
    return 1;
}

// What a commit of the pair comes to for the store; a failure is said already.
SaveResult store_result(const OutputOutcome& outcome)
{
    switch (outcome.result) {
    case OUTPUT_OK:
        return SaveResult::saved;
    case OUTPUT_PUB_STALE:
        return SaveResult::pub_stale;
    case OUTPUT_CHANGED:
        return SaveResult::changed;
    default:
        return SaveResult::ask_again;
    }
}

// Writes both files under the key's lock (when a file is there to lock),
// replacing only what was seen at the name: a run that made the same key
// file meanwhile is never undone.
SaveResult commit_under_lock(const NewKeyStore& store, const std::string& name, std::span<const uint8_t> image,
                             const std::string& public_line, const OutputEntry& entry)
{
    KeyLock lock;
    switch (keyfile_lock(name.c_str(), &lock)) {
    case LOCK_HELD:
    case LOCK_NO_FILE:
        break;
    case LOCK_UNAVAILABLE:
        keyopen_say_no_lock(name.c_str());
        break;
    case LOCK_BUSY:
        return SaveResult::busy;
    case LOCK_FAILED:
        // Most often the directory is missing or not writable: as a save fails.
        pair_say_failed(store.console, name, OutputOutcome{OUTPUT_FAILED, PairPart::key, errno});
        return SaveResult::ask_again;
    }
    return store_result(pair_commit(store.console, name, image, public_line, ExpectedOutput{entry}, store.input));
}

// The pair at the first "NAME.N" where neither file is, put in only while
// the key's name is free. *name becomes the name used. Returns
// saved_elsewhere (or pub_stale), or given_up after MSG_SAVING_FAILED.
SaveResult commit_under_free_name(const NewKeyStore& store, std::string* name, std::span<const uint8_t> image,
                                  const std::string& public_line)
{
    const auto* line = reinterpret_cast<const uint8_t*>(public_line.data());
    for (unsigned n = 1; n <= FREE_NAME_TRIES; n++) {
        const std::string candidate = *name + "." + std::to_string(n);
        OutputEntry key_entry;
        OutputEntry pub_entry;
        OutputOutcome outcome = keyfile_check_pair(candidate.c_str(), store.input, &key_entry, &pub_entry);
        if (outcome.ok() && (key_entry.kind != OUTPUT_ABSENT || pub_entry.kind != OUTPUT_ABSENT))
            continue;
        if (outcome.ok())
            outcome = keyfile_commit_pair(candidate.c_str(), image, std::span(line, public_line.size()),
                                          ExpectedOutput{}, store.input);
        if (outcome == OUTPUT_CHANGED || outcome == OUTPUT_NOT_OURS || outcome == OUTPUT_NOT_REGULAR)
            continue;
        if (!outcome.ok() && outcome.result != OUTPUT_PUB_STALE) {
            pair_say_failed(store.console, candidate, outcome);
            return SaveResult::given_up;
        }
        *name = candidate;
        return outcome.ok() ? SaveResult::saved_elsewhere : SaveResult::pub_stale;
    }
    pair_say_failed(store.console, *name, OutputOutcome{OUTPUT_CHANGED, PairPart::key, 0});
    return SaveResult::given_up;
}

// A name another run holds, or took meanwhile: at the prompt the name is
// asked again; with -f the key is kept under a free name rather than lost
// (a changed name with a passphrase that was typed is asked about again,
// as any failed save is).
SaveResult when_name_taken(const NewKeyStore& store, SaveResult attempt, std::string* name,
                           std::span<const uint8_t> image, const std::string& public_line)
{
    if (attempt == SaveResult::busy && store.key_file == nullptr) {
        say(store.console, MSG_KEY_IN_USE, terminal_text(*name).c_str());
        return SaveResult::ask_again;
    }
    if (attempt == SaveResult::changed && !nothing_asked(store))
        return SaveResult::ask_again;
    const std::string taken = *name;
    const SaveResult saved = commit_under_free_name(store, name, image, public_line);
    if (saved == SaveResult::given_up)
        return saved;
    if (attempt == SaveResult::busy)
        say(store.console, MSG_KEY_IN_USE_SAVED_INSTEAD, terminal_text(taken).c_str(), terminal_text(*name).c_str());
    else
        say(store.console, MSG_SAVED_INSTEAD, terminal_text(*name).c_str());
    return saved;
}

// One pass: the name, the overwrite question, the passphrase, the comment,
// and both files written.
SaveResult save_once(const NewKeyStore& store, const passwd& user, const RSAPrivateKey& key,
                  const RSAPublicKey& public_key, RandomState* pool, std::string* name, std::string* comment)
{
    if (!ask_new_key_file(store.console, user, store.key_file, MORVIK_NEW_NAME_MAX, name))
        return SaveResult::given_up;
    OutputEntry entry;
    SaveResult refused = SaveResult::given_up;
    if (!name_may_be_used(store, *name, &entry, &refused))
        return refused;
    SecretText passphrase;
    if (!passphrase_new(store.console, *store.passphrases, user, &passphrase) ||
        !comment_for_new_key(store.comment, user, comment))
        return SaveResult::given_up;
    ScopedBuffer image;
    if (!store_encode(store.console, passphrase.c_str(), key, comment->c_str(), pool, store.format, image.get()))
        return SaveResult::given_up;
    const std::string public_line = describe_public_line(public_key, comment->c_str());
    const SaveResult attempt = commit_under_lock(store, *name, image.span(), public_line, entry);
    if (attempt != SaveResult::busy && attempt != SaveResult::changed)
        return attempt;
    return when_name_taken(store, attempt, name, image.span(), public_line);
}

// Saves until a pass succeeds. With nothing asked (a name and a passphrase
// given), a failed save ends the run instead of repeating the same save.
SaveResult save_key_pair(const NewKeyStore& store, const passwd& user, const RSAPrivateKey& key,
                      const RSAPublicKey& public_key, RandomState* pool, std::string* name, std::string* comment)
{
    for (;;) {
        const SaveResult attempt = save_once(store, user, key, public_key, pool, name, comment);
        if (attempt != SaveResult::ask_again || nothing_asked(store))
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
        pair_say_pub_stale(store.console, name);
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

int store_key_passes_audit(const Console& console, const RSAPrivateKey& key, const char* source)
{
    const std::vector<AuditFinding> found = audit_key_to_store(key);
    for (const AuditFinding& finding : found) {
        const std::string text = audit_finding_text(finding);
        if (source == nullptr)
            say(console, MSG_NEW_KEY_VULNERABLE, text.c_str());
        else
            say(console, "%s: %s\n", source, text.c_str());
    }
    return found.empty() ? 1 : 0;
}

int store_can_begin(const Console& console, const Invocation& invocation, const passwd& user,
                    RunPassphrases* passphrases)
{
    return passphrases_take(console, invocation, user, passphrases) && comment_given_fits(console, invocation) &&
           (invocation.key_file == nullptr || pair_name_can_be_saved(console, invocation.key_file));
}

int store_new_key(const NewKeyStore& store, const passwd& user, HeldPrivateKey* key, const RSAPublicKey& public_key,
                  RandomState* pool)
{
    std::string name;
    std::string comment;
    const SaveResult attempt = save_key_pair(store, user, key->key, public_key, pool, &name, &comment);
    // Neither the key nor the pool is needed any more, whatever happened.
    rsa_clear_private_key(&key->key);
    key->filled = false;
    random_clear(pool);
    if (attempt != SaveResult::saved && attempt != SaveResult::saved_elsewhere && attempt != SaveResult::pub_stale)
        return 1;
    const int status = show_saved(store, name, public_key, comment, attempt == SaveResult::pub_stale);
    // Not where it was asked for: a script must not take the key for saved there.
    return attempt == SaveResult::saved_elsewhere ? 1 : status;
}
