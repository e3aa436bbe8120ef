// The new key command: the default command of the tool.
#include <cstdio>

#include "rsa/rsa.h"
#include "support/wipe.h"
#include "tool/commands/commands.h"
#include "tool/keystore.h"
#include "tool/libraries.h"
#include "tool/messages.h"
#include "tool/passphrase/policy.h"
#include "tool/redirect.h"

int command_new_key(const Invocation& invocation, const passwd& user)
{
    // For the fingerprint printed at the end.
    if (!require_libcrypto())
        return 1;
    const Console console = console_new_key();
    RunPassphrases passphrases;
    if (!passphrases_take(console, invocation, user, &passphrases) || !keystore_comment_given_fits(console, invocation) ||
        (invocation.key_file != nullptr && !keystore_name_can_be_saved(console, invocation.key_file)))
        return 1;
    if (invocation.bits < KEYTOOL_WARN_BELOW_BITS)
        std::fprintf(stderr, WARN_SMALL_KEY, static_cast<int>(invocation.bits));
    if (!invocation.quiet)
        say(console, MSG_INITIALIZING);
    RandomState pool{};
    WipeGuard wipe_pool(pool);
    if (!keystore_seed_pool(console, user, &pool))
        return 1;
    HeldPrivateKey key;
    HeldPublicKey public_key;
    {
        const RedirectedOutput progress(invocation.quiet ? OutputTarget::nowhere : OutputTarget::unchanged);
        rsa_generate_key(&key.key, &public_key.key, &pool, static_cast<uint32_t>(invocation.bits));
    }
    key.filled = public_key.filled = true;
    keystore_renew_seed(user, &pool);
    if (!keystore_audit_new_key(console, key.key))
        return KEYTOOL_STATUS_INTERNAL_ERROR;

    const NewKeyStore store{console, invocation.key_file, invocation.comment, &passphrases, invocation.quiet, nullptr};
    return keystore_store_new_key(store, user, &key, public_key.key, &pool);
}
