// The new key command: the default command of the tool.
#include <cstdio>

#include "rsa/rsa.h"
#include "support/wipe.h"
#include "tool/commands/commands.h"
#include "tool/keystore.h"
#include "tool/passphrase.h"
#include "tool/redirect.h"
#include "tool/messages.h"

namespace {

// The passphrase given for the new key: -P, else -N, else --passout; none
// held means it is asked at the save. Checked before anything is done, as
// is -C, so that nothing is made for a save that cannot happen.
int given_passphrase(const Console& console, const Options& options, const passwd& user, SecretText* passphrase)
{
    if (options.passphrase.held())
        *passphrase = SecretText::copy_of(options.passphrase.view());
    else if (options.new_passphrase.held())
        *passphrase = SecretText::copy_of(options.new_passphrase.view());
    else if (options.passout != nullptr && !passphrase_from_source(options.passout, passphrase))
        return 0;
    if (passphrase->held() && !passphrase_fits(console, *passphrase))
        return 0;
    if (options.comment != nullptr && !keystore_comment_fits(console, keystore_comment_option(options.comment)))
        return 0;
    if (passphrase->held())
        warn_if_weak_passphrase(*passphrase, user);
    return 1;
}

}  // namespace

int command_new_key(const Options& options, const passwd& user)
{
    const Console console = console_classic();
    SecretText passphrase;
    if (!given_passphrase(console, options, user, &passphrase))
        return 1;
    if (options.bits < KEYTOOL_WARN_BELOW_BITS)
        std::fprintf(stderr, WARN_SMALL_KEY,
                     static_cast<int>(options.bits));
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

    const NewKeyStore store{console, options.key_file, options.comment, &passphrase, options.quiet};
    return keystore_store_new_key(store, user, &key, public_key.key, &pool);
}
