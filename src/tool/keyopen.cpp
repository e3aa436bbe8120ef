// see keyopen.h
#include "tool/keyopen.h"

#include <sys/stat.h>

#include <cstdio>

#include "keyfile/keyfile.h"
#include "tool/input.h"
#include "tool/passphrase.h"
#include "tool/messages.h"


int keyopen_read(const Console& console, const char* name, KeyFileRead* file)
{
    struct stat info;
    if (::stat(name, &info) < 0) {
        std::perror(name);
        return 0;
    }
    char* comment = nullptr;
    int cipher = 0;
    if (!input_read_file(name, KEYFILE_MAX_SIZE, file->bytes.get()) ||
        !keyfile_parse_public(file->bytes.span(), &file->public_key.key, &comment, &cipher)) {
        say(console, MSG_NOT_A_KEY_FILE, name);
        return 0;
    }
    file->public_key.filled = true;
    file->comment.reset(comment);
    file->needs_passphrase = keyfile_needs_passphrase(cipher) == 1;
    return 1;
}

int keyopen_unlock(const Console& console, const KeyFileRead& file, const SecretText& given, const char* source,
                   const char* prompt, HeldPrivateKey* key, SecretText* used)
{
    // Only a file stored without a cipher is tried with the empty
    // passphrase: on an encrypted one it could pass the check by chance.
    SecretText passphrase = SecretText::copy_of("");
    bool opened = !file.needs_passphrase && keyfile_parse_private(file.bytes.span(), "", &key->key, nullptr);
    if (!opened) {
        if (!obtain_passphrase(given, source, prompt, &passphrase))
            return 0;
        opened = keyfile_parse_private(file.bytes.span(), passphrase.c_str(), &key->key, nullptr);
        if (!opened) {
            say(console, MSG_BAD_PASSPHRASE);
            return 0;
        }
    }
    key->filled = true;
    if (used != nullptr)
        *used = std::move(passphrase);
    return 1;
}
