// The new key command: the default command of the tool.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keyfile/keyfile.h"
#include "support/wipe.h"
#include "support/xmalloc.h"
#include "tool/keytool.h"
#include "tool/options.h"
#include "tool/prompt.h"

namespace {

constexpr size_t NAME_BUFFER_SIZE = 16384;
constexpr size_t COMMENT_BUFFER_SIZE = 1024;
constexpr size_t HOST_NAME_SIZE = 257;

// Ends the run with status 1 (end of input, a refused overwrite, ...), the
// new key and the pool wiped first.
[[noreturn]] void end_run()
{
    rsa_clear_private_key(&keytool_private_key);
    random_clear(&keytool_random_state);
    std::exit(1);
}

// The key file name from -f or asked for; an empty answer is the default.
void ask_key_file_name(const passwd* pw, char* name)
{
    if (opt_key_file != nullptr) {
        keytool_copy_cut(name, NAME_BUFFER_SIZE, opt_key_file);
        return;
    }
    std::printf("Enter file in which to save the key ($HOME/%s): ", KEYTOOL_DEFAULT_KEY_FILE);
    std::fflush(stdout);
    if (!keytool_read_line(name, NAME_BUFFER_SIZE))
        end_run();
    if (name[0] == '\0')
        std::snprintf(name, NAME_BUFFER_SIZE, "%s/%s", pw->pw_dir, KEYTOOL_DEFAULT_KEY_FILE);
}

// Asks before an existing file is replaced; anything but y/Y ends the run.
void confirm_overwrite(const char* name)
{
    if (!keytool_may_overwrite(name))
        end_run();
}

// The passphrase given on the command line, or asked twice until both
// answers agree.
char* ask_new_passphrase(const char* given)
{
    if (given != nullptr)
        return xstrcopy(given);
    char* passphrase = keytool_ask_passphrase_twice("Enter passphrase (empty for no passphrase): ");
    if (passphrase == nullptr)
        end_run();
    return passphrase;
}

// The comment from -C, or user@host. Returns 0 (after perror) when the
// host name is not available.
bool form_comment(const passwd* pw, char* comment)
{
    if (opt_comment != nullptr) {
        keytool_copy_cut(comment, COMMENT_BUFFER_SIZE, opt_comment);
        return true;
    }
    char host[HOST_NAME_SIZE];
    if (::gethostname(host, sizeof host) < 0) {
        std::perror("gethostname");
        return false;
    }
    host[sizeof host - 1] = '\0';
    std::snprintf(comment, COMMENT_BUFFER_SIZE, "%s@%s", pw->pw_name, host);
    return true;
}

// Asks for a name and passphrase and saves the key until a save succeeds.
// With nothing asked (-f and a given passphrase), a failed save ends the
// run instead of repeating the same save forever.
void save_private_key(const passwd* pw, char* name, char* comment, const char* given_passphrase)
{
    const bool nothing_asked = opt_key_file != nullptr && given_passphrase != nullptr;
    for (;;) {
        ask_key_file_name(pw, name);
        confirm_overwrite(name);
        char* passphrase = ask_new_passphrase(given_passphrase);
        if (!form_comment(pw, comment)) {
            // The passphrase is wiped on this exit too.
            keytool_release_passphrase(passphrase);
            end_run();
        }
        const int saved = keyfile_save_private(name, passphrase, &keytool_private_key, comment,
                                               &keytool_random_state);
        const int saved_errno = errno;
        keytool_release_passphrase(passphrase);
        if (saved)
            return;
        std::printf("Saving the key failed: %s: %s.\n", name, std::strerror(saved_errno));
        if (nothing_asked)
            end_run();
    }
}

}  // namespace

int keytool_new_key_options_usable(const char* given_passphrase)
{
    if (given_passphrase != nullptr && !keytool_check_new_passphrase(given_passphrase))
        return 0;
    return opt_comment == nullptr ||
           keytool_check_comment(std::string_view(opt_comment, ::strnlen(opt_comment, COMMENT_BUFFER_SIZE - 1)));
}

int keytool_seed_pool(const char* seed_path)
{
    random_initialize(&keytool_random_state, seed_path);
    if (!random_add_kernel_entropy(&keytool_random_state)) {
        std::printf("Could not get random bytes from the kernel: %s.\n", std::strerror(errno));
        return 0;
    }
    random_save(&keytool_random_state, seed_path);
    return 1;
}

void keytool_new_key(const passwd* pw)
{
    static char seed_path[NAME_BUFFER_SIZE];

    // A passphrase or comment from the command line that could not be typed
    // or would break the ".pub" line is refused before anything is done.
    const char* given_passphrase = opt_passphrase != nullptr ? opt_passphrase : opt_new_passphrase;
    if (!keytool_new_key_options_usable(given_passphrase))
        std::exit(1);
    std::printf("Initializing random number generator...\n");
    std::snprintf(seed_path, sizeof seed_path, "%s/%s", pw->pw_dir, KEYTOOL_SEED_FILE);
    if (!keytool_seed_pool(seed_path))
        end_run();
    rsa_generate_key(&keytool_private_key, &keytool_public_key, &keytool_random_state,
                     static_cast<uint32_t>(opt_bits));
    random_save(&keytool_random_state, seed_path);

    keytool_store_new_key(pw, given_passphrase);
}

void keytool_store_new_key(const passwd* pw, const char* given_passphrase)
{
    static char name[NAME_BUFFER_SIZE];
    static char comment[COMMENT_BUFFER_SIZE];

    save_private_key(pw, name, comment, given_passphrase);

    rsa_clear_private_key(&keytool_private_key);
    random_clear(&keytool_random_state);

    std::printf("Your identification has been saved in %s.\n", name);
    std::printf("Your public key is:\n");
    keytool_write_public_key(stdout, &keytool_public_key, comment);
    char* pub_name = keytool_save_public_key(name, &keytool_public_key, comment);
    std::printf("Your public key has been saved in %s\n", pub_name);
    xfree(pub_name);
    keytool_exit_success();
}
