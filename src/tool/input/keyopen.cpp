// see keyopen.h
#include "tool/input/keyopen.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "keyfile/keyfile.h"
#include "tool/input/input.h"
#include "tool/messages.h"
#include "tool/startup.h"

// What this file tells its user.
constexpr char MSG_KEY_FILE_IS_LINK[] = "%s is a symbolic link: name the key file it points to.\n";
constexpr char MSG_KEY_FILE_HAS_LINKS[] =
    "%s has other names (hard links), which would keep the key as it is now; remove the other names, or copy "
    "the key to a file of its own, and try again.\n";
constexpr char MSG_LOCK_FAILED[] = "Could not lock %s: %s.\n";
constexpr char MSG_KEY_TOO_COSTLY[] =
    "%s asks for more memory or time to open than this program gives a key file; it is not opened.\n";
constexpr char MSG_OPEN_FAILED[] = "Could not open %s: libcrypto failed (out of memory?).\n";
constexpr char WARN_NO_LOCK[] =
    "warning: %s cannot be locked here (%s); going on without the lock, so a run at the same time on "
    "another machine is not kept off it\n";

int keyopen_lock(const Console& console, const char* name, KeyLock* lock)
{
    switch (keyfile_lock(name, lock)) {
    case LOCK_HELD:
    case LOCK_NO_FILE:  // the read that follows tells what is there
        return 1;
    case LOCK_UNAVAILABLE:
        keyopen_say_no_lock(name);
        return 1;
    case LOCK_BUSY:
        say(console, MSG_KEY_IN_USE, terminal_text(name).c_str());
        return 0;
    case LOCK_FAILED:
        break;
    }
    const int error = errno;
    say(console, MSG_LOCK_FAILED, terminal_text(name).c_str(), std::strerror(error));
    return 0;
}

void keyopen_say_no_lock(const char* name)
{
    const int error = errno;
    std::fflush(stdout);  // the warning stands after what was already said
    std::fprintf(stderr, WARN_NO_LOCK, terminal_text(name).c_str(), std::strerror(error));
}

int keyopen_exists(const char* name)
{
    struct stat info;
    if (::stat(name, &info) == 0)
        return 1;
    const int error = errno;
    std::fprintf(stderr, MSG_SYSTEM_ERROR, terminal_text(name).c_str(), std::strerror(error));
    return 0;
}

int keyopen_read(const Console& console, const char* name, KeyUse use, KeyFileRead* file)
{
    ReadResult result;
    if (use == KeyUse::update) {
        result = keyfile_read_for_update(name, KEYFILE_MAX_SIZE, file->bytes.get(), &file->read);
    } else {
        result = keyfile_read_file(name, KEYFILE_MAX_SIZE, file->bytes.get(), &file->read.identity);
        file->read.content = file->bytes.span();
    }
    const std::string shown = terminal_text(name);
    if (result == READ_LINK || result == READ_HARD_LINKS) {
        say(console, result == READ_LINK ? MSG_KEY_FILE_IS_LINK : MSG_KEY_FILE_HAS_LINKS, shown.c_str());
        return 0;
    }
    char* comment = nullptr;
    int cipher = 0;
    if (result != READ_OK || !keyfile_parse_public(file->read.content, &file->public_key.key, &comment, &cipher)) {
        say(console, use == KeyUse::read_only ? MSG_NOT_KEYS : MSG_NOT_A_KEY_FILE, shown.c_str());
        return 0;
    }
    file->name = shown;
    file->public_key.filled = true;
    file->comment.reset(comment);
    file->needs_passphrase = keyfile_needs_passphrase(cipher) == 1;
    return 1;
}

namespace {

// Says why a passphrase did not open file; a wrong one keeps its old message.
void say_not_opened(const Console& console, const KeyFileRead& file, SealedResult why)
{
    switch (why) {
    case SealedResult::ok:
    case SealedResult::wrong_passphrase:
        say(console, MSG_BAD_PASSPHRASE);
        return;
    case SealedResult::damaged:
        say(console, MSG_NOT_A_KEY_FILE, file.name.c_str());
        return;
    case SealedResult::too_costly:
        say(console, MSG_KEY_TOO_COSTLY, file.name.c_str());
        return;
    case SealedResult::no_libcrypto:
        (void)require_libcrypto();  // says why it cannot be loaded
        return;
    case SealedResult::failed:
        say(console, MSG_OPEN_FAILED, file.name.c_str());
        return;
    }
}

}  // namespace

int keyopen_unlock(const Console& console, const KeyFileRead& file, const RunPassphrases& given,
                   HeldPrivateKey* key, SecretText* used)
{
    // Only a file stored without a cipher is tried with the empty
    // passphrase: on an encrypted one it could pass the check by chance.
    SecretText passphrase = SecretText::copy_of("");
    bool opened = !file.needs_passphrase && keyfile_parse_private(file.read.content, "", &key->key, nullptr);
    if (!opened) {
        if (!passphrase_current(console, given, &passphrase))
            return 0;
        SealedResult why = SealedResult::ok;
        opened = keyfile_parse_private(file.read.content, passphrase.c_str(), &key->key, nullptr, &why);
        if (!opened) {
            say_not_opened(console, file, why);
            return 0;
        }
    }
    key->filled = true;
    if (used != nullptr)
        *used = std::move(passphrase);
    return 1;
}
