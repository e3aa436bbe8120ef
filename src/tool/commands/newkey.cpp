// The new key command: the default command of the tool.
#include <cstdio>

#include "rsa/rsa.h"
#include "support/wipe.h"
#include "tool/commands/commands.h"
#include "tool/keystore.h"
#include "tool/libraries.h"
#include "tool/messages.h"
#include "tool/passphrase.h"
#include "tool/redirect.h"

int command_new_key(const Options& options, const passwd& user)
{
    // For the fingerprint printed at the end.
    if (!require_libcrypto())
        return 1;
    const Console console = console_classic();
    // -P is the new key's passphrase, else -N, else --passout.
    SecretText passphrase;
    if (!keystore_new_key_options(console, {&options.passphrase, &options.new_passphrase}, options.passout.c_str(),
                                  options.comment, &passphrase))
        return 1;
    // A name given cannot change: a ".pub" there that could never be replaced stops the run now.
    if (options.key_file != nullptr && !keystore_pub_is_ours(console, options.key_file))
        return 1;
    if (passphrase.held())
        warn_if_weak_passphrase(passphrase, user);
    if (options.bits < KEYTOOL_WARN_BELOW_BITS)
        std::fprintf(stderr, WARN_SMALL_KEY, static_cast<int>(options.bits));
    if (!options.quiet)
        say(console, MSG_INITIALIZING);
    RandomState pool{};
    WipeGuard wipe_pool(pool);
    if (!keystore_seed_pool(console, user, &pool))
        return 1;
    HeldPrivateKey key;
    HeldPublicKey public_key;
    {
        const RedirectedOutput progress(options.quiet ? OutputTarget::nowhere : OutputTarget::unchanged);
        rsa_generate_key(&key.key, &public_key.key, &pool, static_cast<uint32_t>(options.bits));
    }
    key.filled = public_key.filled = true;
    keystore_renew_seed(user, &pool);
    if (!keystore_audit_new_key(console, key.key))
        return KEYTOOL_STATUS_INTERNAL_ERROR;

    const NewKeyStore store{console, options.key_file, options.comment, &passphrase, options.quiet, nullptr};
    return keystore_store_new_key(store, user, &key, public_key.key, &pool);
}
