// see keystore.h
#include "tool/keystore.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "keyfile/keyfile.h"
#include "keyfile/replace.h"
#include "tool/constants.h"
#include "tool/describe.h"
#include "tool/passphrase.h"
#include "tool/messages.h"

namespace {

constexpr MismatchRule ASK_AGAIN = {MSG_MISMATCH_ASK_AGAIN, true};

// The comment from -C (cut to 1023 characters), or user@host. Returns 0
// (after perror) when the host name is not available.
int form_comment(const NewKeyStore& store, const passwd& user, char* comment)
{
    if (store.comment != nullptr) {
        const std::string_view given = keystore_comment_option(store.comment);
        std::memcpy(comment, given.data(), given.size());
        comment[given.size()] = '\0';
        return 1;
    }
    char host[KEYTOOL_HOST_NAME_SIZE];
    if (::gethostname(host, sizeof host) < 0) {
        std::perror("gethostname");
        return 0;
    }
    host[sizeof host - 1] = '\0';
    std::snprintf(comment, KEYTOOL_COMMENT_SIZE, "%s@%s", user.pw_name, host);
    return 1;
}

// The passphrase of one save: the one given, or asked twice until both
// answers agree (then checked for strength). Returns 0 at end of input.
int passphrase_for_save(const NewKeyStore& store, const passwd& user, SecretText* passphrase)
{
    if (store.passphrase->held()) {
        *passphrase = SecretText::copy_of(store.passphrase->view());
        return 1;
    }
    if (!obtain_new_passphrase(store.console, SecretText(), nullptr, PROMPT_NEW_KEY_PASSPHRASE,
                               ASK_AGAIN, passphrase))
        return 0;
    warn_if_weak_passphrase(*passphrase, user);
    return 1;
}

// Asks for a name and a passphrase and saves the key until a save
// succeeds. With nothing asked (a name and a passphrase given), a failed
// save ends the run instead of repeating the same save forever. Returns 1
// with name and comment set, or 0.
int save_key_file(const NewKeyStore& store, const passwd& user, const RSAPrivateKey& key, RandomState* pool,
                  char* name, char* comment)
{
    const bool nothing_asked = store.key_file != nullptr && store.passphrase->held();
    for (;;) {
        if (!ask_new_key_file(store.console, user, store.key_file, name) ||
            !ask_may_overwrite(store.console, name))
            return 0;
        SecretText passphrase;
        if (!passphrase_for_save(store, user, &passphrase) || !form_comment(store, user, comment))
            return 0;
        if (keyfile_save_private(name, passphrase.c_str(), &key, comment, pool))
            return 1;
        say(store.console, MSG_SAVING_FAILED, name, std::strerror(errno));
        if (nothing_asked)
            return 0;
    }
}

// "Your public key is:", the line, the ".pub" file and its message, then
// the fingerprint line. Returns the status.
int show_and_save_public(const NewKeyStore& store, const char* name, const RSAPublicKey& public_key,
                         const char* comment)
{
    if (!store.quiet) {
        say(store.console, MSG_IDENTIFICATION_SAVED, name);
        say(store.console, MSG_PUBLIC_KEY_IS);
        std::fputs(describe_public_line(public_key, comment).c_str(), stdout);
    }
    std::string pub_name;
    if (!keystore_save_public_file(store.console, name, public_key, comment, &pub_name))
        return 1;
    if (!store.quiet)
        say(store.console, MSG_PUBLIC_KEY_SAVED, pub_name.c_str());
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
    char seed_path[KEYTOOL_NEW_NAME_SIZE];
    home_path(user, KEYTOOL_SEED_FILE, seed_path, sizeof seed_path);
    random_initialize(pool, seed_path);
    if (!random_add_kernel_entropy(pool)) {
        say(console, MSG_NO_KERNEL_RANDOM, std::strerror(errno));
        return 0;
    }
    random_save(pool, seed_path);
    return 1;
}

void keystore_renew_seed(const passwd& user, RandomState* pool)
{
    char seed_path[KEYTOOL_NEW_NAME_SIZE];
    home_path(user, KEYTOOL_SEED_FILE, seed_path, sizeof seed_path);
    random_save(pool, seed_path);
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

int keystore_save_public_file(const Console& console, const char* key_file, const RSAPublicKey& key,
                              const char* comment, std::string* pub_name)
{
    *pub_name = std::string(key_file) + ".pub";
    const std::string line = describe_public_line(key, comment);
    if (line.size() <= UINT32_MAX &&
        replace_file_contents(pub_name->c_str(), reinterpret_cast<const uint8_t*>(line.data()),
                              static_cast<uint32_t>(line.size()), ReplaceKind::public_text) == 1)
        return 1;
    say(console, MSG_PUBLIC_KEY_NOT_SAVED, pub_name->c_str());
    return 0;
}

int keystore_store_new_key(const NewKeyStore& store, const passwd& user, HeldPrivateKey* key,
                           const RSAPublicKey& public_key, RandomState* pool)
{
    char name[KEYTOOL_NEW_NAME_SIZE];
    char comment[KEYTOOL_COMMENT_SIZE];
    const int saved = save_key_file(store, user, key->key, pool, name, comment);
    // Neither the key nor the pool is needed any more, whatever happened.
    rsa_clear_private_key(&key->key);
    key->filled = false;
    random_clear(pool);
    return saved ? show_and_save_public(store, name, public_key, comment) : 1;
}
