// The change-passphrase (-p) and change-comment (-c) commands.
#include <cerrno>
#include <cstring>

#include "keyfile/keyfile.h"
#include "tool/commands/commands.h"
#include "tool/keyopen.h"
#include "tool/keystore.h"
#include "tool/passphrase.h"
#include "tool/messages.h"

namespace {

// -p asks the new passphrase once, confirmed; a mismatch ends the run.
constexpr MismatchRule GIVE_UP = {MSG_MISMATCH_GIVE_UP, false};

// The new comment: -C cut to 1023 characters, or typed at "Enter new
// comment: " (end of input: 0, nothing printed) and checked.
int new_comment(const Console& console, const Options& options, char* comment)
{
    if (options.comment != nullptr) {
        const std::string_view given = keystore_comment_option(options.comment);
        std::memcpy(comment, given.data(), given.size());
        comment[given.size()] = '\0';
        return 1;
    }
    say(console, PROMPT_NEW_COMMENT);
    size_t length = 0;
    return ask_line(console, comment, KEYTOOL_COMMENT_SIZE, &length) &&
           keystore_comment_fits(console, std::string_view(comment, length));
}

// Writes the key file back; "Saving the key failed: ..." when it cannot.
int save_back(const Console& console, const char* name, const SecretText& passphrase, const RSAPrivateKey& key,
              const char* comment)
{
    // These commands never seed a pool: the check bytes come from its
    // all-zero start.
    RandomState pool{};
    if (keyfile_save_private(name, passphrase.c_str(), &key, comment, &pool))
        return 1;
    say(console, MSG_SAVING_FAILED, name, std::strerror(errno));
    return 0;
}

}  // namespace

int command_change_passphrase(const Options& options, const passwd& user)
{
    const Console console = console_classic();
    if (options.new_passphrase.held() && !passphrase_fits(console, options.new_passphrase))
        return 1;
    char name[KEYTOOL_NAME_SIZE];
    KeyFileRead file;
    HeldPrivateKey key;
    if (!ask_existing_key_file(console, user, options.key_file, name) || !keyopen_read(console, name, &file) ||
        !keyopen_unlock(console, file, options.passphrase, options.passin, PROMPT_OLD_PASSPHRASE, &key))
        return 1;
    say(console, MSG_KEY_HAS_COMMENT, file.comment.get());

    SecretText new_passphrase;
    if (!obtain_new_passphrase(console, options.new_passphrase, options.passout,
                               PROMPT_NEW_PASSPHRASE, GIVE_UP, &new_passphrase) ||
        !passphrase_fits(console, new_passphrase))
        return 1;
    warn_if_weak_passphrase(new_passphrase, user);
    if (!save_back(console, name, new_passphrase, key.key, file.comment.get()))
        return 1;
    say(console, MSG_SAVED_WITH_NEW_PASSPHRASE);
    return 0;
}

int command_change_comment(const Options& options, const passwd& user)
{
    const Console console = console_classic();
    if (options.comment != nullptr && !keystore_comment_fits(console, keystore_comment_option(options.comment)))
        return 1;
    char name[KEYTOOL_NAME_SIZE];
    KeyFileRead file;
    HeldPrivateKey key;
    SecretText passphrase;
    // The current passphrase: -P, else -N, else --passin, else asked.
    const SecretText& given = options.passphrase.held() ? options.passphrase : options.new_passphrase;
    if (!ask_existing_key_file(console, user, options.key_file, name) || !keyopen_read(console, name, &file) ||
        !keyopen_unlock(console, file, given, options.passin, PROMPT_PASSPHRASE, &key, &passphrase))
        return 1;
    say(console, MSG_KEY_NOW_HAS_COMMENT, file.comment.get());

    char comment[KEYTOOL_COMMENT_SIZE];
    if (!new_comment(console, options, comment) || !save_back(console, name, passphrase, key.key, comment))
        return 1;
    std::string pub_name;
    if (!keystore_save_public_file(console, name, file.public_key.key, comment, &pub_name))
        return 1;
    say(console, MSG_COMMENT_CHANGED);
    return 0;
}
