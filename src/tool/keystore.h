// Storing a key: seeding the pool for a new one, writing a key file and its
// ".pub" file as a pair, and the whole saving of a new key pair that the
// new key command and -i share.
#pragma once

#include <pwd.h>

#include <span>
#include <string>
#include <string_view>

#include "keyfile/output.h"
#include "random/randoms.h"
#include "support/secret.h"
#include "tool/ask.h"
#include "tool/cli/invocation.h"
#include "tool/keyopen.h"
#include "tool/passphrase/policy.h"

// Seeds the pool from the seed file (or system noise), adds the kernel's
// random bytes and renews the seed file. Returns 1, or 0 after
// MSG_NO_KERNEL_RANDOM on the console (the seed file is then not renewed).
int keystore_seed_pool(const Console& console, const passwd& user, RandomState* pool);

// Renews the seed file from the pool (after a key was drawn from it).
void keystore_renew_seed(const passwd& user, RandomState* pool);

// Whether comment may become the comment of a key: 1 when none of its bytes
// is a control character (0x00 to 0x1f, 0x7f), which would break the one
// line of the ".pub" file; bytes from 0x80 up are fine. Otherwise prints
// MSG_COMMENT_NOT_ONE_LINE on the console and returns 0. Comments already
// stored in a file are not checked.
int keystore_comment_fits(const Console& console, std::string_view comment);

// The comment a -C text gives: cut to 1023 characters.
std::string_view keystore_comment_option(const char* comment);

// Audits a key just made before anything of it is stored: 1 when it has
// no vulnerability; otherwise MSG_NEW_KEY_VULNERABLE for each on the console
// and 0 (the key generation itself went wrong: no good key has any).
int keystore_audit_new_key(const Console& console, const RSAPrivateKey& key);

// Why an output was not written, for MSG_SAVING_FAILED and MSG_WRITING_FAILED:
// the system's reason (saved_errno) for a failed call, else a REASON_ text.
const char* keystore_output_reason(OutputResult result, int saved_errno);

// How writing a key file and its ".pub" ended.
enum class PairSaved : uint8_t {
    saved,      // both files replaced
    failed,     // neither replaced; MSG_SAVING_FAILED printed with the name concerned
    changed,    // as failed: the key's name no longer held what was seen (REASON_CHANGED)
    pub_stale,  // the key file replaced, its ".pub" not; nothing printed yet
};

// Writes the key file at name (key_bytes) and its ".pub" (the public key
// line) as a pair with keyfile_commit_pair; expected and input as there.
PairSaved keystore_commit_pair(const Console& console, const std::string& name, std::span<const uint8_t> key_bytes,
                               const std::string& public_line, const ExpectedOutput& expected,
                               const FileIdentity* input);

// MSG_SAVING_FAILED for an outcome of the pair at name: the name part
// concerns (shown escaped) and the reason (keystore_output_reason).
void keystore_say_pair_failed(const Console& console, const std::string& name, OutputResult result, PairPart part,
                              int saved_errno);

// 1 unless the ".pub" beside name belongs to another user, which is then
// refused (keystore_say_pair_failed) and 0 returned: a new key named on the
// command line is not made when it could not be stored.
int keystore_pub_is_ours(const Console& console, const std::string& name);

// For a new key named on the command line, checked before the key is made:
// 1 when the directory of name exists and takes new files and the ".pub"
// beside name is not another user's (keystore_pub_is_ours); otherwise
// MSG_SAVING_FAILED with name and the reason, and 0. A name given cannot
// change, so a save that could never succeed stops the run before the
// key is generated.
int keystore_name_can_be_saved(const Console& console, const std::string& name);

// After PairSaved::pub_stale: MSG_PUBLIC_KEY_NOT_SAVED and how to write the
// ".pub" anew (MSG_PUBLIC_KEY_STALE, the name quoted for the shell).
void keystore_say_pub_stale(const Console& console, const std::string& name);

// A -C comment given to a new key or -i is one line (keystore_comment_fits),
// checked before anything is done. Returns 1, or 0 after the message.
int keystore_comment_given_fits(const Console& console, const Invocation& invocation);

// What a new key pair is stored with.
struct NewKeyStore {
    Console console;                 // where the questions and messages go
    const char* key_file;            // -f, or null to ask
    const char* comment;             // -C, or null for user@host
    const RunPassphrases* passphrases;  // the new one given, or none: asked at the save (passphrase_new)
    bool quiet;                      // leave out the banners and the public key line
    const FileIdentity* input;       // the file the key was read from (-i), which is never replaced
};

// Saves a new key pair as the new key command does: takes or asks the file
// name, asks before replacing a file, takes or asks the passphrase, forms
// the comment and, holding the key's lock, writes the key file and its
// ".pub" as a pair, replacing only what the overwrite question was about (a
// failed save asks again for the name, unless nothing was asked). A name
// that another run holds for all of the lock's wait is asked again at the
// prompt; with -f the key is kept under the first free "NAME.N" instead
// (MSG_KEY_IN_USE_SAVED_INSTEAD), and so is a key whose free name was taken
// meanwhile when nothing was asked (MSG_SAVED_INSTEAD): a key once made is
// never thrown away for its name. Then key and pool are wiped and it prints
// MSG_IDENTIFICATION_SAVED, MSG_PUBLIC_KEY_IS, the public key line (on
// standard output) and MSG_PUBLIC_KEY_SAVED, and last the key's fingerprint
// line (on standard output); a quiet store prints the fingerprint line
// alone. Returns the status of the run: 0, or 1 after end of input, a
// refused overwrite, a failed save with nothing to ask, a key saved under
// another name than the one given, or a ".pub" that could not replace the
// old one.
int keystore_store_new_key(const NewKeyStore& store, const passwd& user, HeldPrivateKey* key,
                           const RSAPublicKey& public_key, RandomState* pool);
