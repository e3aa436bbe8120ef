// The change-passphrase (-p) and change-comment (-c) commands.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/cipher.h"
#include "keyfile/keyfile.h"
#include "support/wipe.h"
#include "support/xmalloc.h"
#include "tool/keytool.h"
#include "tool/options.h"
#include "tool/prompt.h"

namespace {

constexpr size_t COMMENT_BUFFER_SIZE = 1024;

// An opened key file: its private key and the comment stored in it.
struct OpenedKey {
    RSAPrivateKey key;
    char* comment;
};

// Releases what an opened key holds and ends the run with status.
[[noreturn]] void finish(OpenedKey* opened, int status)
{
    rsa_clear_private_key(&opened->key);
    xfree(opened->comment);
    std::exit(status);
}

// The file must exist and hold a readable key; its public part is left in
// keytool_public_key. Returns the cipher number of the file.
int check_key_file(const char* name)
{
    keytool_require_existing(name);
    int cipher = 0;
    if (!keyfile_load_public(name, &keytool_public_key, nullptr, &cipher)) {
        std::printf("%s is not a valid key file.\n", name);
        std::exit(1);
    }
    return cipher;
}

// Only a file stored without a cipher opens without a passphrase. An
// encrypted one is always asked for: trying the empty passphrase on it could
// pass the check bytes by chance and take its contents for unprotected.
bool opens_without_passphrase(const char* name, int cipher, OpenedKey* opened)
{
    return cipher == CIPHER_NONE && keyfile_load_private(name, "", &opened->key, &opened->comment);
}

// A new comment from -C (as it will be stored, cut to the buffer) must be
// one line.
void check_comment_option()
{
    if (opt_comment != nullptr &&
        !keytool_check_comment(std::string_view(opt_comment, ::strnlen(opt_comment, COMMENT_BUFFER_SIZE - 1))))
        std::exit(1);
}

// Opens the key with passphrase, or ends the run with "Bad passphrase.".
// The passphrase is wiped and released on failure; on success it is
// returned to the caller.
void open_key(const char* name, char* passphrase, OpenedKey* opened)
{
    if (passphrase == nullptr)
        std::exit(1);
    if (!keyfile_load_private(name, passphrase, &opened->key, &opened->comment)) {
        keytool_release_passphrase(passphrase);
        std::printf("Bad passphrase.\n");
        std::exit(1);
    }
}

}  // namespace

void keytool_change_passphrase(const passwd* pw)
{
    if (opt_new_passphrase != nullptr && !keytool_check_new_passphrase(opt_new_passphrase))
        std::exit(1);
    char name[KEYTOOL_NAME_SIZE];
    keytool_ask_existing_key_file(pw, name);
    const int cipher = check_key_file(name);
    rsa_clear_public_key(&keytool_public_key);

    OpenedKey opened{};
    if (!opens_without_passphrase(name, cipher, &opened)) {
        char* old_passphrase = opt_passphrase != nullptr
                                   ? xstrcopy(opt_passphrase)
                                   : prompt_passphrase("Enter old passphrase: ");
        open_key(name, old_passphrase, &opened);
        keytool_release_passphrase(old_passphrase);
    }
    std::printf("Key has comment '%s'\n", opened.comment);

    char* new_passphrase;
    if (opt_new_passphrase != nullptr) {
        new_passphrase = xstrcopy(opt_new_passphrase);
    } else {
        new_passphrase = prompt_passphrase("Enter new passphrase (empty for no passphrase): ");
        if (new_passphrase == nullptr)
            finish(&opened, 1);
        char* again = prompt_passphrase("Enter same passphrase again: ");
        const bool same = again != nullptr && std::strcmp(new_passphrase, again) == 0;
        if (!same)
            keytool_release_passphrase(new_passphrase);
        if (again == nullptr)
            finish(&opened, 1);
        keytool_release_passphrase(again);
        if (!same) {
            std::printf("Pass phrases do not match.  Try again.\n");
            finish(&opened, 1);
        }
    }

    const int saved = keyfile_save_private(name, new_passphrase, &opened.key, opened.comment,
                                           &keytool_random_state);
    const int saved_errno = errno;
    keytool_release_passphrase(new_passphrase);
    if (!saved) {
        std::printf("Saving the key failed: %s: %s.\n", name, std::strerror(saved_errno));
        finish(&opened, 1);
    }
    std::printf("Your identification has been saved with the new passphrase.\n");
    rsa_clear_private_key(&opened.key);
    xfree(opened.comment);
    keytool_exit_success();
}

void keytool_change_comment(const passwd* pw)
{
    check_comment_option();
    char name[KEYTOOL_NAME_SIZE];
    keytool_ask_existing_key_file(pw, name);
    const int cipher = check_key_file(name);

    OpenedKey opened{};
    char* passphrase;
    if (opens_without_passphrase(name, cipher, &opened)) {
        passphrase = xstrcopy("");
    } else {
        if (opt_passphrase != nullptr)
            passphrase = xstrcopy(opt_passphrase);
        else if (opt_new_passphrase != nullptr)
            passphrase = xstrcopy(opt_new_passphrase);
        else
            passphrase = prompt_passphrase("Enter passphrase: ");
        open_key(name, passphrase, &opened);
    }
    std::printf("Key now has comment '%s'\n", opened.comment);

    char new_comment[COMMENT_BUFFER_SIZE];
    if (opt_comment != nullptr) {
        keytool_copy_cut(new_comment, sizeof new_comment, opt_comment);
    } else {
        std::printf("Enter new comment: ");
        std::fflush(stdout);
        size_t length = 0;
        if (!keytool_read_line(new_comment, sizeof new_comment, &length) ||
            !keytool_check_comment(std::string_view(new_comment, length))) {
            keytool_release_passphrase(passphrase);
            finish(&opened, 1);
        }
    }

    const int saved = keyfile_save_private(name, passphrase, &opened.key, new_comment,
                                           &keytool_random_state);
    const int saved_errno = errno;
    keytool_release_passphrase(passphrase);
    if (!saved) {
        std::printf("Saving the key failed: %s: %s.\n", name, std::strerror(saved_errno));
        finish(&opened, 1);
    }
    rsa_clear_private_key(&opened.key);
    xfree(opened.comment);
    xfree(keytool_save_public_key(name, &keytool_public_key, new_comment));
    std::printf("The comment in your key file has been changed.\n");
    keytool_exit_success();
}
