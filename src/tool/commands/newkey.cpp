// The new key command: the default command of the tool.
#include <cstdio>

#include "rsa/rsa.h"
#include "support/wipe.h"
#include "tool/commands/commands.h"
#include "tool/store/format.h"
#include "tool/store/save.h"
#include "tool/store/seed.h"
#include "tool/startup.h"
#include "tool/messages.h"
#include "tool/passphrase/policy.h"
#include "tool/terminal/redirect.h"

// What this file tells its user.
constexpr char WARN_SMALL_KEY[] =
    "warning: a key of %d bits is too small to be safe; ask for 2048 or more with -b\n";

int command_new_key(const Invocation& invocation, const passwd& user)
{
    // For the fingerprint printed at the end.
    if (!require_libcrypto())
        return 1;
    const Console console = console_new_key();
    RunPassphrases passphrases;
    if (!store_can_begin(console, invocation, user, &passphrases))
        return 1;
    if (invocation.bits < MORVIK_WARN_BELOW_BITS)
        std::fprintf(stderr, WARN_SMALL_KEY, static_cast<int>(invocation.bits));
    store_warn_format(invocation);
    if (!invocation.quiet)
        say(console, MSG_INITIALIZING);
    RandomState pool{};
    WipeGuard wipe_pool(pool);
    if (!seed_pool(console, user, &pool))
        return 1;
    HeldPrivateKey key;
    HeldPublicKey public_key;
    {
        const RedirectedOutput progress(invocation.quiet ? OutputTarget::nowhere : OutputTarget::unchanged);
        rsa_generate_key(&key.key, &public_key.key, &pool, static_cast<uint32_t>(invocation.bits));
    }
    key.filled = public_key.filled = true;
    seed_renew(user, &pool);
    if (!store_key_passes_audit(console, key.key, nullptr))
        return MORVIK_STATUS_INTERNAL_ERROR;

    const NewKeyStore store{console, invocation.key_file, invocation.comment, &passphrases, invocation.quiet, nullptr,
                            store_format(invocation)};
    return store_new_key(store, user, &key, public_key.key, &pool);
}
