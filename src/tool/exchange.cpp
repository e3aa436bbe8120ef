// The commands that let other key tools check, use and hand over keys: the
// fingerprint (-l), export in a standard encoding (-e) and import of a PEM
// private key (-i).
#include <fcntl.h>
#include <gmp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/cipher.h"
#include "keyfile/buffer.h"
#include "keyfile/keyfile.h"
#include "keyfile/publine.h"
#include "keyfile/replace.h"
#include "keyfile/stdkey.h"
#include "support/log.h"
#include "support/wipe.h"
#include "support/xmalloc.h"
#include "tool/keytool.h"
#include "tool/options.h"
#include "tool/prompt.h"

namespace {

// The sizes a key file may hold, as for a new key.
constexpr size_t MIN_IMPORT_BITS = 512;
constexpr size_t MAX_IMPORT_BITS = 32768;
// A PEM private key of the largest size is about 25 KB; more is not a key.
constexpr uint32_t IMPORT_MAX_SIZE = 1u << 20;

enum class ExportFormat { PUB, PEM, PKCS8, UNKNOWN };

ExportFormat export_format(const char* name)
{
    if (std::strcmp(name, "pub") == 0)
        return ExportFormat::PUB;
    if (std::strcmp(name, "pem") == 0)
        return ExportFormat::PEM;
    if (std::strcmp(name, "pkcs8") == 0)
        return ExportFormat::PKCS8;
    return ExportFormat::UNKNOWN;
}

// The public key of a key file or a ".pub" file, with its comment; a
// missing or unreadable file ends the run as it does for -p.
void load_any_public(const char* name, RSAPublicKey* key, char** comment)
{
    keytool_require_existing(name);
    if (!keyfile_load_any_public(name, key, comment)) {
        std::printf("%s is not a valid key file.\n", name);
        std::exit(1);
    }
}

// The public key line, as the ".pub" file holds it, appended to out.
void append_public_line(const RSAPublicKey* key, const char* comment, Buffer* out)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = ::open_memstream(&text, &size);
    if (stream == nullptr)
        fatal_exit("open_memstream: %s", std::strerror(errno));
    keytool_write_public_key(stream, key, comment);
    std::fclose(stream);
    buffer_append(out, text, static_cast<uint32_t>(size));
    std::free(text);
}

// Writes data to the -o file through a temporary file, so that a failed
// write leaves an old file whole, or ends the run with a message. kind says
// whether it is a secret (mode 0600) or public text written as the ".pub".
void write_output_file(const Buffer* data, ReplaceKind kind)
{
    if (!replace_file_contents(opt_output_file, buffer_data(data), buffer_length(data), kind)) {
        std::printf("Writing %s failed: %s.\n", opt_output_file, std::strerror(errno));
        std::exit(1);
    }
}

[[noreturn]] void export_public(const char* name, ExportFormat format)
{
    char* comment = nullptr;
    load_any_public(name, &keytool_public_key, &comment);
    Buffer text;
    buffer_init(&text);
    StdkeyError error;
    if (format == ExportFormat::PUB) {
        append_public_line(&keytool_public_key, comment, &text);
    } else if (!stdkey_public_pem(keytool_public_key.n, keytool_public_key.e, &text, &error)) {
        std::printf("Exporting the key failed: %s.\n", error.text);
        std::exit(1);
    }
    xfree(comment);
    if (opt_output_file == nullptr) {
        std::fwrite(buffer_data(&text), 1, buffer_length(&text), stdout);
        keytool_exit_success();
    }
    if (!keytool_may_overwrite(opt_output_file))
        std::exit(1);
    write_output_file(&text, ReplaceKind::public_text);
    buffer_free(&text);
    std::printf("Your public key has been saved in %s\n", opt_output_file);
    keytool_exit_success();
}

// Opens the key file as -p does: a file stored without a cipher opens
// without a question; an encrypted one takes -P or the "Enter passphrase: "
// prompt, and a wrong passphrase ends the run with "Bad passphrase.". The
// comment is not kept.
void open_private_key(const char* name, int cipher, RSAPrivateKey* key)
{
    char* comment = nullptr;
    if (cipher == CIPHER_NONE && keyfile_load_private(name, "", key, &comment)) {
        xfree(comment);
        return;
    }
    char* passphrase = opt_passphrase != nullptr ? xstrcopy(opt_passphrase) : prompt_passphrase("Enter passphrase: ");
    if (passphrase == nullptr)
        std::exit(1);
    const int opened = keyfile_load_private(name, passphrase, key, &comment);
    keytool_release_passphrase(passphrase);
    if (!opened) {
        std::printf("Bad passphrase.\n");
        std::exit(1);
    }
    xfree(comment);
}

[[noreturn]] void export_private(const char* name)
{
    keytool_require_existing(name);
    int cipher = 0;
    if (!keyfile_load_public(name, &keytool_public_key, nullptr, &cipher)) {
        std::printf("%s is not a valid key file.\n", name);
        std::exit(1);
    }
    rsa_clear_public_key(&keytool_public_key);
    // Asked before any passphrase, so that a "no" costs no typing.
    if (!keytool_may_overwrite(opt_output_file))
        std::exit(1);

    RSAPrivateKey key;
    open_private_key(name, cipher, &key);
    char* passphrase = opt_new_passphrase != nullptr
                           ? xstrcopy(opt_new_passphrase)
                           : keytool_ask_passphrase_twice("Enter export passphrase (empty for no passphrase): ");
    if (passphrase == nullptr) {
        rsa_clear_private_key(&key);
        std::exit(1);
    }
    Buffer pem;
    buffer_init(&pem);
    StdkeyError error;
    const int encoded = stdkey_private_pkcs8(&key, passphrase, &pem, &error);
    keytool_release_passphrase(passphrase);
    rsa_clear_private_key(&key);
    if (!encoded) {
        buffer_free(&pem);
        std::printf("Exporting the key failed: %s.\n", error.text);
        std::exit(1);
    }
    write_output_file(&pem, ReplaceKind::secret);
    buffer_free(&pem);
    std::printf("Your private key has been saved in %s\n", opt_output_file);
    keytool_exit_success();
}

// Reads the whole file named by -i into pem; a file that cannot be read
// ends the run with the system's reason, one larger than IMPORT_MAX_SIZE
// is left at IMPORT_MAX_SIZE + 1 bytes (not a key).
void read_import_file(const char* source, Buffer* pem)
{
    const int fd = ::open(source, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(source);
        std::exit(1);
    }
    uint8_t chunk[4096];
    WipeGuard<uint8_t[4096]> wipe_chunk(chunk);
    ssize_t got;
    while (buffer_length(pem) <= IMPORT_MAX_SIZE && (got = ::read(fd, chunk, sizeof chunk)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            std::perror(source);
            buffer_free(pem);
            std::exit(1);
        }
        buffer_append(pem, chunk, static_cast<uint32_t>(got));
    }
    ::close(fd);
}

// Reads the key from pem into keytool_private_key, asking for its
// passphrase only when it is encrypted and -P is not given. Returns the
// outcome; STDKEY_NEEDS_PASSPHRASE means end of input at the prompt.
StdkeyImport read_key(const Buffer* pem, StdkeyError* error)
{
    const uint32_t size = buffer_length(pem) <= IMPORT_MAX_SIZE ? buffer_length(pem) : 0;
    const std::span<const uint8_t> bytes(buffer_data(pem), size);
    const StdkeyImport outcome = stdkey_import_private(bytes, opt_passphrase, &keytool_private_key, error);
    if (outcome != STDKEY_NEEDS_PASSPHRASE)
        return outcome;
    char* passphrase = prompt_passphrase("Enter passphrase of the key to import: ");
    if (passphrase == nullptr)
        return STDKEY_NEEDS_PASSPHRASE;
    const StdkeyImport second = stdkey_import_private(bytes, passphrase, &keytool_private_key, error);
    keytool_release_passphrase(passphrase);
    return second;
}

// Ends the run with the message for an import that did not give a key.
[[noreturn]] void refuse_import(const char* source, StdkeyImport outcome, const StdkeyError& error)
{
    switch (outcome) {
    case STDKEY_IMPORTED:
    case STDKEY_NEEDS_PASSPHRASE:
        break;
    case STDKEY_BAD_PASSPHRASE:
        std::printf("Bad passphrase.\n");
        break;
    case STDKEY_NOT_RSA:
        std::printf("%s is not an RSA key.\n", source);
        break;
    case STDKEY_MULTI_PRIME:
        std::printf("%s is an RSA key of more than two primes, which cannot be stored.\n", source);
        break;
    case STDKEY_FAILED:
        std::printf("Reading %s failed: %s.\n", source, error.text);
        break;
    case STDKEY_NOT_A_KEY:
        std::printf("%s is not a PEM private key.\n", source);
        break;
    }
    std::exit(1);
}

// The self-test of key generation on a value from a pool of its own, so
// that nothing is read or written before the key is known to work.
bool passes_self_test(const RSAPrivateKey* key)
{
    RandomState pool{};
    random_add_light_noise(&pool);
    RSAPublicKey public_key;
    public_key.bits = key->bits;
    mpz_init_set(public_key.e, key->e);
    mpz_init_set(public_key.n, key->n);
    const int passed = rsa_self_test(key, &public_key, &pool);
    rsa_clear_public_key(&public_key);
    random_clear(&pool);
    return passed == 1;
}

// Ends the run with status 1 after wiping the imported key.
[[noreturn]] void refuse_imported()
{
    rsa_clear_private_key(&keytool_private_key);
    std::exit(1);
}

// The checks an imported key must pass before anything is written.
void check_imported_key(const char* source)
{
    RSAPrivateKey* const key = &keytool_private_key;
    const size_t bits = mpz_sizeinbase(key->n, 2);
    if (bits < MIN_IMPORT_BITS || bits > MAX_IMPORT_BITS) {
        std::printf("%s has a modulus of %zu bits; keys of %zu to %zu bits can be stored.\n", source, bits,
                    MIN_IMPORT_BITS, MAX_IMPORT_BITS);
        refuse_imported();
    }
    if (!rsa_complete_private_key(key)) {
        std::printf("%s does not hold a valid RSA key: its values do not agree.\n", source);
        refuse_imported();
    }
    if (!passes_self_test(key)) {
        std::printf("%s failed the self-test of the key.\n", source);
        refuse_imported();
    }
}

}  // namespace

void keytool_fingerprint(const passwd* pw)
{
    char name[KEYTOOL_NAME_SIZE];
    keytool_ask_existing_key_file(pw, name);
    char* comment = nullptr;
    load_any_public(name, &keytool_public_key, &comment);
    uint8_t digest[STDKEY_SHA256_SIZE];
    StdkeyError error;
    if (!stdkey_fingerprint(keytool_public_key.n, keytool_public_key.e, digest, &error)) {
        std::printf("Computing the fingerprint failed: %s.\n", error.text);
        std::exit(1);
    }
    const size_t bits = mpz_sgn(keytool_public_key.n) == 0 ? 0 : mpz_sizeinbase(keytool_public_key.n, 2);
    std::printf("%zu sha256:", bits);
    for (const uint8_t byte : digest)
        std::printf("%02x", byte);
    std::printf(" %s\n", comment);
    xfree(comment);
    keytool_exit_success();
}

void keytool_export(const passwd* pw)
{
    const ExportFormat format = export_format(opt_export_format);
    if (format == ExportFormat::UNKNOWN) {
        std::printf("Unknown export format '%s': use pub, pem or pkcs8.\n", opt_export_format);
        std::exit(1);
    }
    if (format == ExportFormat::PKCS8 && opt_output_file == nullptr) {
        std::printf("A private key is never written to standard output: name its file with -o.\n");
        std::exit(1);
    }
    char name[KEYTOOL_NAME_SIZE];
    keytool_ask_existing_key_file(pw, name);
    if (format == ExportFormat::PKCS8)
        export_private(name);
    export_public(name, format);
}

void keytool_import(const passwd* pw)
{
    const char* const source = opt_import_file;
    if (!keytool_new_key_options_usable(opt_new_passphrase))
        std::exit(1);
    Buffer pem;
    buffer_init(&pem);
    read_import_file(source, &pem);
    StdkeyError error;
    const StdkeyImport outcome = read_key(&pem, &error);
    buffer_free(&pem);
    if (outcome != STDKEY_IMPORTED)
        refuse_import(source, outcome, error);
    check_imported_key(source);

    keytool_public_key.bits = keytool_private_key.bits;
    mpz_init_set(keytool_public_key.e, keytool_private_key.e);
    mpz_init_set(keytool_public_key.n, keytool_private_key.n);

    std::printf("Initializing random number generator...\n");
    char* seed_path = keytool_path(pw->pw_dir, KEYTOOL_SEED_FILE);
    const int seeded = keytool_seed_pool(seed_path);
    xfree(seed_path);
    if (!seeded) {
        random_clear(&keytool_random_state);
        refuse_imported();
    }
    keytool_store_new_key(pw, opt_new_passphrase);
}
