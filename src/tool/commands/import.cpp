// -i: a PEM private key made by another tool, checked and stored as a new
// key file of this tool, as a new key is stored.
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "keyfile/importable.h"
#include "keyfile/stdkey.h"
#include "rsa/rsa.h"
#include "support/wipe.h"
#include "tool/commands/commands.h"
#include "tool/output/findings.h"
#include "tool/input/input.h"
#include "tool/store/format.h"
#include "tool/store/save.h"
#include "tool/store/seed.h"
#include "tool/startup.h"
#include "tool/passphrase/policy.h"
#include "tool/terminal/redirect.h"
#include "tool/messages.h"

// What this file tells its user.
constexpr char MSG_IMPORT_NOT_RSA[] = "%s: not an RSA key\n";
constexpr char MSG_IMPORT_MULTI_PRIME[] = "%s: an RSA key of more than two primes, which cannot be stored\n";
constexpr char MSG_IMPORT_READ_FAILED[] = "%s: %s\n";
constexpr char MSG_IMPORT_NOT_PEM[] = "%s: not a PEM private key\n";
constexpr char MSG_IMPORT_SIZE[] = "%s: a modulus of %zu bits; keys of %u to %u bits can be stored\n";
constexpr char MSG_IMPORT_EXPONENT[] = "%s: the public exponent is not below the modulus\n";
constexpr char MSG_IMPORT_VALUE_TOO_LARGE[] = "%s: a value too large for a key file\n";
constexpr char MSG_IMPORT_PRIME_TOO_SMALL[] = "%s: a prime of fewer than %u bits\n";
constexpr char MSG_IMPORT_UNBALANCED[] =
    "%s: a prime of %zu bits in a %zu-bit modulus; each prime needs at least %zu bits (40 %%), since a smaller "
    "one can be found by the elliptic-curve method\n";
constexpr char MSG_IMPORT_NOT_PRIMES[] = "%s: not two primes\n";
constexpr char MSG_IMPORT_VALUES_DISAGREE[] = "%s: not a valid RSA key: its values do not agree\n";
constexpr char MSG_IMPORT_SELF_TEST[] = "%s: the key fails its self-test\n";

namespace {

// Reads the key from pem into key with the PEM passphrase given, or asked
// only when the key is encrypted and none was given. Returns the outcome;
// STDKEY_NEEDS_PASSPHRASE means none could be obtained.
StdkeyImport read_key(const Console& console, const RunPassphrases& given, std::span<const uint8_t> pem,
                      RSAPrivateKey* key, StdkeyError* error)
{
    const StdkeyImport outcome = keyfile_import_private(pem, given.current.c_str(), key, error);
    if (outcome != STDKEY_NEEDS_PASSPHRASE)
        return outcome;
    SecretText passphrase;
    if (!passphrase_current(console, given, &passphrase))
        return STDKEY_NEEDS_PASSPHRASE;
    return keyfile_import_private(pem, passphrase.c_str(), key, error);
}

// The message for an import that did not give a key; source as shown.
void say_refused(const Console& console, const char* source, StdkeyImport outcome, const StdkeyError& error)
{
    switch (outcome) {
    case STDKEY_IMPORTED:
    case STDKEY_NEEDS_PASSPHRASE:
        break;
    case STDKEY_BAD_PASSPHRASE:
        say(console, MSG_BAD_PASSPHRASE);
        break;
    case STDKEY_NOT_RSA:
        say(console, MSG_IMPORT_NOT_RSA, source);
        break;
    case STDKEY_MULTI_PRIME:
        say(console, MSG_IMPORT_MULTI_PRIME, source);
        break;
    case STDKEY_FAILED:
    case STDKEY_TOO_MANY_ITERATIONS:
    case STDKEY_SCRYPT_MEMORY:
        say(console, MSG_IMPORT_READ_FAILED, source, error.text);
        break;
    case STDKEY_NOT_A_KEY:
        say(console, MSG_IMPORT_NOT_PEM, source);
        break;
    }
}

// The public half of key.
void public_half(const RSAPrivateKey& key, HeldPublicKey* out)
{
    out->key.bits = key.bits;
    mpz_init_set(out->key.e, key.e);
    mpz_init_set(out->key.n, key.n);
    out->filled = true;
}

// The self-test of key generation on a value from a pool of its own, so
// that nothing is read or written before the key is known to work.
bool passes_self_test(const RSAPrivateKey& key)
{
    RandomState pool{};
    WipeGuard wipe_pool(pool);
    random_add_light_noise(&pool);
    HeldPublicKey public_key;
    public_half(key, &public_key);
    // The self-test reports a failure on standard output, which -i keeps for data.
    const RedirectedOutput report(OutputTarget::standard_error);
    return rsa_self_test(&key, &public_key.key, &pool) == 1;
}

// 1 when the key read can be stored; otherwise says why (source as shown) and 0.
int key_is_storable(const Console& console, const char* source, const RSAPrivateKey& key)
{
    switch (keyfile_check_importable(&key)) {
    case IMPORT_STORABLE:
        return 1;
    case IMPORT_MODULUS_SIZE:
        say(console, MSG_IMPORT_SIZE, source, mpz_sizeinbase(key.n, 2), KEYFILE_IMPORT_MIN_MODULUS_BITS,
            KEYFILE_IMPORT_MAX_MODULUS_BITS);
        break;
    case IMPORT_EXPONENT_TOO_LARGE:
        say(console, MSG_IMPORT_EXPONENT, source);
        break;
    case IMPORT_VALUE_TOO_LARGE:
        say(console, MSG_IMPORT_VALUE_TOO_LARGE, source);
        break;
    case IMPORT_PRIME_TOO_SMALL:
        say(console, MSG_IMPORT_PRIME_TOO_SMALL, source, KEYFILE_IMPORT_MIN_PRIME_BITS);
        break;
    case IMPORT_UNBALANCED:
        say(console, MSG_IMPORT_UNBALANCED, source,
            std::min(mpz_sizeinbase(key.p, 2), mpz_sizeinbase(key.q, 2)), mpz_sizeinbase(key.n, 2),
            rsa_min_prime_bits(mpz_sizeinbase(key.n, 2)));
        break;
    case IMPORT_NOT_PRIME:
        say(console, MSG_IMPORT_NOT_PRIMES, source);
        break;
    }
    return 0;
}

// The checks an imported key must pass before anything is written: it can
// be stored, its values agree, and it passes the self-test.
int key_is_usable(const Console& console, const char* source, RSAPrivateKey* key)
{
    if (!key_is_storable(console, source, *key))
        return 0;
    if (!rsa_complete_private_key(key)) {
        say(console, MSG_IMPORT_VALUES_DISAGREE, source);
        return 0;
    }
    if (!passes_self_test(*key)) {
        say(console, MSG_IMPORT_SELF_TEST, source);
        return 0;
    }
    // A key with a known weakness is not taken, whatever else it passes.
    return store_key_passes_audit(console, *key, source);
}

// The PEM key of source, checked, into key; *input tells which file it
// was, so that the new key file is never written over it. Returns 1, or 0
// after a message (the messages name source as the terminal shows it).
int import_key(const Console& console, const RunPassphrases& given, const char* source, HeldPrivateKey* key,
               FileIdentity* input)
{
    const std::string shown = terminal_text(source);
    ScopedBuffer pem;
    const ReadResult read = input_read(source, MORVIK_INPUT_MAX_SIZE, pem.get(), input);
    if (read == READ_TOO_BIG) {
        // More than any PEM key holds: not one.
        buffer_reset(pem.get());
    } else if (read != READ_OK) {
        input_say_failure(console, source, read);
        return 0;
    }
    StdkeyError error;
    const StdkeyImport outcome = read_key(console, given, pem.span(), &key->key, &error);
    if (outcome != STDKEY_IMPORTED) {
        say_refused(console, shown.c_str(), outcome, error);
        return 0;
    }
    key->filled = true;
    return key_is_usable(console, shown.c_str(), &key->key);
}

}  // namespace

int command_import(const Invocation& invocation, const passwd& user)
{
    if (!require_libcrypto())
        return 1;
    const Console console = console_data_command();
    // Both sources are read before the PEM file, even when it turns out not
    // to be encrypted.
    RunPassphrases passphrases;
    if (!store_can_begin(console, invocation, user, &passphrases))
        return 1;
    store_warn_format(invocation);
    HeldPrivateKey key;
    FileIdentity input;
    if (!import_key(console, passphrases, invocation.import_file, &key, &input))
        return 1;

    HeldPublicKey public_key;
    public_half(key.key, &public_key);

    if (!invocation.quiet)
        say(console, MSG_INITIALIZING);
    RandomState pool{};
    WipeGuard wipe_pool(pool);
    if (!seed_pool(console, user, &pool))
        return 1;
    const NewKeyStore store{console, invocation.key_file, invocation.comment, &passphrases, invocation.quiet, &input,
                            store_format(invocation)};
    return store_new_key(store, user, &key, public_key.key, &pool);
}
