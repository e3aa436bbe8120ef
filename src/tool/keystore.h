// Storing a key: seeding the pool for a new one, the ".pub" file beside a
// key file, and the whole saving of a new key pair that the new key command
// and -i share.
#pragma once

#include <pwd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "random/randoms.h"
#include "support/secret.h"
#include "tool/ask.h"
#include "tool/keyopen.h"

// Seeds the pool from the seed file (or system noise), adds the kernel's
// random bytes and renews the seed file. Returns 1, or 0 after
// MSG_NO_KERNEL_RANDOM on the console (the seed file is then not renewed).
int keystore_seed_pool(const Console& console, const passwd& user, RandomState* pool);

// Renews the seed file from the pool (after a key was drawn from it).
void keystore_renew_seed(const passwd& user, RandomState* pool);

// Whether comment may become the comment of a key: 1 when none of its bytes
// is a control character (0x00 to 0x1f, 0x7f), which would break the one
// line of the ".pub" file; bytes from 0x80 up are fine. Otherwise prints
// MSG_COMMENT_NOT_ONE_LINE on the console and returns 0. Comments already stored in a file are not checked.
int keystore_comment_fits(const Console& console, std::string_view comment);

// The comment a -C text gives: cut to 1023 characters.
std::string_view keystore_comment_option(const char* comment);

// Writes the public key line to the file named key_file plus ".pub",
// through a temporary file renamed over the name (a symbolic link there is
// replaced, not written through). Returns 1 with *pub_name set; otherwise
// prints MSG_PUBLIC_KEY_NOT_SAVED on the console with that name and
// returns 0, an old ".pub" file left whole.
int keystore_save_public_file(const Console& console, const char* key_file, const RSAPublicKey& key,
                              const char* comment, std::string* pub_name);

// What a new key pair is stored with.
struct NewKeyStore {
    Console console;        // where the questions and messages go
    const char* key_file;   // -f, or null to ask
    const char* comment;    // -C, or null for user@host
    const SecretText* passphrase;  // given on the command line or by a source; unheld: asked twice
    bool quiet;             // leave out the banners and the public key line
};

// Saves a new key pair as the new key command does: asks for the file name
// (or takes it), asks before replacing a file, takes or asks the
// passphrase, forms the comment, writes the key file (a failed save asks
// again for the name, unless nothing was asked), then wipes key and pool,
// prints MSG_IDENTIFICATION_SAVED, MSG_PUBLIC_KEY_IS, the public key line
// (on standard output), writes the ".pub" file and prints
// MSG_PUBLIC_KEY_SAVED; at the end the key's fingerprint line (on standard
// output). A quiet store leaves out all but the fingerprint line. Returns the status of the
// run: 0, or 1 after end of input, a refused overwrite, a failed save with
// nothing to ask, or a failed ".pub".
int keystore_store_new_key(const NewKeyStore& store, const passwd& user, HeldPrivateKey* key,
                           const RSAPublicKey& public_key, RandomState* pool);
