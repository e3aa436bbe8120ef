// Opening an existing key file: it is read once, checked, and its private
// part opened with the passphrase the command is given or asks for; and the
// lock that keeps a second run off a key while one changes it.
#pragma once

#include <memory>
#include <string>

#include "keyfile/buffer.h"
#include "keyfile/input.h"
#include "keyfile/keylock.h"
#include "rsa/rsa.h"
#include "support/secret.h"
#include "support/xmalloc.h"
#include "tool/terminal/ask.h"
#include "tool/passphrase/policy.h"

inline constexpr char MSG_KEY_IN_USE[] = "%s is in use by another run; try again when it is done.\n";

// A key record that clears itself when its scope ends, once filled (the
// functions that fill one initialize its integers; filled says they did).
template <typename Key, void (*clear)(Key*)>
struct HeldKey {
    Key key{};
    bool filled = false;
    HeldKey() = default;
    ~HeldKey()
    {
        if (filled)
            clear(&key);
    }
    HeldKey(const HeldKey&) = delete;
    HeldKey& operator=(const HeldKey&) = delete;
};

using HeldPublicKey = HeldKey<RSAPublicKey, rsa_clear_public_key>;
using HeldPrivateKey = HeldKey<RSAPrivateKey, rsa_clear_private_key>;

// A text from xmalloc with one owner (a comment read from a file).
using HeapText = std::unique_ptr<char, XfreeDeleter>;

// An existing key file as read: its bytes (with what a commit needs to
// check that the file is still the one read), its clear part and whether
// its private part needs a passphrase.
struct KeyFileRead {
    ScopedBuffer bytes;
    ReadKey read;
    HeldPublicKey public_key;
    HeapText comment;
    bool needs_passphrase = false;
    std::string name;  // as messages show it (escaped)
};

// How a command uses the key file it opens.
enum class KeyUse : uint8_t {
    update,     // it replaces the file (-p, -c): a symbolic link at the name is refused
    read_only,  // it only reads it (-e): a link is followed to the file the user named
};

// Takes the lock of the key file at name, waiting a little for a run that
// holds it. Returns 1 (with nothing held when no regular file is at name:
// the read then says why; nor where the file cannot be locked, after
// keyopen_say_no_lock), or 0 after MSG_KEY_IN_USE or MSG_LOCK_FAILED on the
// console. Names in messages are shown escaped, here and below.
int keyopen_lock(const Console& console, const char* name, KeyLock* lock);

// After LOCK_UNAVAILABLE (errno its reason): a warning line of its own on
// standard error that the run goes on without the key's lock, so a run at
// the same time on another machine is not kept off the key.
void keyopen_say_no_lock(const char* name);

// 1 when something is at name (stat); otherwise prints the system's reason
// for name on standard error (MSG_SYSTEM_ERROR, as perror prints it) and
// returns 0. Commands that open a key file say so first, before any lock is
// taken.
int keyopen_exists(const char* name);

// Reads the key file at name once into file. A key file that is to be
// updated and is a symbolic link draws MSG_KEY_FILE_IS_LINK, one with other
// names MSG_KEY_FILE_HAS_LINKS; one that cannot be read, is no regular file,
// is too large or is not a key file draws MSG_NOT_A_KEY_FILE on the console;
// all return 0. Returns 1 with every field of file set.
int keyopen_read(const Console& console, const char* name, KeyUse use, KeyFileRead* file);

// Opens the private part of file into key: with the empty passphrase and no
// question when it needs none (the passphrase given is then not used);
// otherwise with the current passphrase (passphrase_current). A passphrase that
// does not open it prints MSG_BAD_PASSPHRASE on the console; a sealed file
// that is damaged (or whose clear part was changed) MSG_NOT_A_KEY_FILE, one
// that asks for more than the reader's bound MSG_KEY_TOO_COSTLY, and
// without libcrypto the reason it cannot be loaded. Returns 1 with
// key filled and, when used is not null, the passphrase that opened the file
// in *used; 0 otherwise (end of input prints nothing more here).
int keyopen_unlock(const Console& console, const KeyFileRead& file, const RunPassphrases& given,
                   HeldPrivateKey* key, SecretText* used = nullptr);
