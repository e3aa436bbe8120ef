// Storing a new key pair, as the new key command and -i do: the name, the
// overwrite question, the passphrase and the comment, then the pair written
// under the key's lock; and the audit a key passes before it is stored.
#pragma once

#include "keyfile/keyfile.h"

#include <pwd.h>

#include "random/randoms.h"
#include "rsa/rsa.h"
#include "tool/cli/invocation.h"
#include "tool/input/keyopen.h"
#include "tool/passphrase/policy.h"
#include "tool/terminal/ask.h"

// 1 when key has no vulnerability the audit knows (audit_key_to_store);
// otherwise each is said on the console and 0 returned: for a key just
// made (source null) as MSG_NEW_KEY_VULNERABLE, since no good key has any
// and the generation itself went wrong; for an imported one as
// "SOURCE: finding" (source as the terminal shows it: escaped already).
int store_key_passes_audit(const Console& console, const RSAPrivateKey& key, const char* source);

// The checks before any work of a command that stores a new pair (the new
// key command, -i): takes both passphrase sources into passphrases, checks
// the comment given and, with -f, that the pair's name can be saved, each
// failure said on the console. 1 when the command may go on, else 0.
int store_can_begin(const Console& console, const Invocation& invocation, const passwd& user,
                    RunPassphrases* passphrases);

// What a new key pair is stored with.
struct NewKeyStore {
    Console console;                    // where the questions and messages go
    const char* key_file;               // -f, or null to ask
    const char* comment;                // -C, or null for user@host
    const RunPassphrases* passphrases;  // the new one given, or none: asked at the save (passphrase_new)
    bool quiet;                         // leave out the banners and the public key line
    const FileIdentity* input;          // the file the key was read from (-i), which is never replaced
    KeyFileFormat format;               // what the key file is written in (store_format)
};

// Saves a new key pair: takes or asks the file name, asks before replacing
// a file, takes or asks the passphrase, forms the comment and, holding the
// key's lock, writes the key file and its ".pub" as a pair, replacing only
// what the overwrite question was about (a failed save asks again for the
// name, unless nothing was asked). A name that another run holds for all of
// the lock's wait is asked again at the prompt; with -f the key is kept
// under the first free "NAME.N" instead (MSG_KEY_IN_USE_SAVED_INSTEAD), and
// so is a key whose free name was taken meanwhile when nothing was asked
// (MSG_SAVED_INSTEAD): a key once made is never thrown away for its name.
// Then key and pool are wiped and it prints MSG_IDENTIFICATION_SAVED,
// MSG_PUBLIC_KEY_IS, the public key line (on standard output) and
// MSG_PUBLIC_KEY_SAVED, and last the key's fingerprint line (on standard
// output); a quiet store prints the fingerprint line alone. Returns the
// status of the run: 0, or 1 after end of input, a refused overwrite, a
// failed save with nothing to ask, a key saved under another name than the
// one given, or a ".pub" that could not replace the old one.
int store_new_key(const NewKeyStore& store, const passwd& user, HeldPrivateKey* key, const RSAPublicKey& public_key,
                  RandomState* pool);
