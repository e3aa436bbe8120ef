// -e: a key in a standard encoding: its public key line ("pub"), its PEM
// public key ("pem") or its private key as PKCS#8 PEM ("pkcs8").
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "keyfile/publine.h"
#include "keyfile/replace.h"
#include "keyfile/stdkey.h"
#include "tool/commands/commands.h"
#include "tool/describe.h"
#include "tool/keyopen.h"
#include "tool/passphrase.h"
#include "tool/messages.h"

namespace {

enum class ExportFormat : uint8_t { pub, pem, pkcs8, unknown };

constexpr MismatchRule ASK_AGAIN = {MSG_MISMATCH_ASK_AGAIN, true};

ExportFormat export_format(const char* name)
{
    if (std::strcmp(name, "pub") == 0)
        return ExportFormat::pub;
    if (std::strcmp(name, "pem") == 0)
        return ExportFormat::pem;
    if (std::strcmp(name, "pkcs8") == 0)
        return ExportFormat::pkcs8;
    return ExportFormat::unknown;
}

bool to_standard_output(const Options& options)
{
    return options.output_file == nullptr || std::strcmp(options.output_file, "-") == 0;
}

// Writes data to the -o file through a temporary file, so that a failed
// write leaves an old file whole. kind says whether it is a secret (mode
// 0600) or public text written as the ".pub" is.
int write_output_file(const Console& console, const char* output, const Buffer& data, ReplaceKind kind)
{
    if (replace_file_contents(output, buffer_data(&data), buffer_length(&data), kind))
        return 1;
    say(console, MSG_WRITING_FAILED, output, std::strerror(errno));
    return 0;
}

// The public key line or PEM public key of a key file or ".pub" file.
int export_public(const Console& console, const Options& options, const char* name, ExportFormat format)
{
    struct stat info;
    if (::stat(name, &info) < 0) {
        std::perror(name);
        return 1;
    }
    HeldPublicKey key;
    char* comment = nullptr;
    if (!keyfile_load_any_public(name, &key.key, &comment)) {
        say(console, MSG_NOT_A_KEY_FILE, name);
        return 1;
    }
    key.filled = true;
    const HeapText held_comment(comment);
    ScopedBuffer text;
    StdkeyError error;
    if (format == ExportFormat::pub) {
        const std::string line = describe_public_line(key.key, comment);
        buffer_append(text.get(), line.data(), static_cast<uint32_t>(line.size()));
    } else if (!stdkey_public_pem(key.key.n, key.key.e, text.get(), &error)) {
        say(console, MSG_EXPORT_FAILED, error.text);
        return 1;
    }
    if (to_standard_output(options)) {
        std::fwrite(buffer_data(text.get()), 1, buffer_length(text.get()), stdout);
        return 0;
    }
    if (!ask_may_overwrite(console, options.output_file) ||
        !write_output_file(console, options.output_file, *text.get(), ReplaceKind::public_text))
        return 1;
    say(console, MSG_PUBLIC_KEY_SAVED, options.output_file);
    return 0;
}

// The private key as PKCS#8 PEM in the -o file, under an export passphrase.
int export_private(const Console& console, const Options& options, const char* name)
{
    KeyFileRead file;
    if (!keyopen_read(console, name, &file))
        return 1;
    // Asked before any passphrase, so that a "no" costs no typing.
    HeldPrivateKey key;
    SecretText passphrase;
    if (!ask_may_overwrite(console, options.output_file) ||
        !keyopen_unlock(console, file, options.passphrase, options.passin, PROMPT_PASSPHRASE, &key) ||
        !obtain_new_passphrase(console, options.new_passphrase, options.passout,
                               PROMPT_EXPORT_PASSPHRASE, ASK_AGAIN, &passphrase))
        return 1;
    ScopedBuffer pem;
    StdkeyError error;
    if (!stdkey_private_pkcs8(&key.key, passphrase.c_str(), pem.get(), &error)) {
        say(console, MSG_EXPORT_FAILED, error.text);
        return 1;
    }
    if (!write_output_file(console, options.output_file, *pem.get(), ReplaceKind::secret))
        return 1;
    say(console, MSG_PRIVATE_KEY_SAVED, options.output_file);
    return 0;
}

}  // namespace

int command_export(const Options& options, const passwd& user)
{
    const Console console = console_data_command();
    const ExportFormat format = export_format(options.export_format);
    if (format == ExportFormat::unknown) {
        say(console, MSG_UNKNOWN_EXPORT_FORMAT, options.export_format);
        return 1;
    }
    if (format == ExportFormat::pkcs8 && to_standard_output(options)) {
        say(console, MSG_PRIVATE_KEY_NOT_TO_STDOUT);
        return 1;
    }
    char name[KEYTOOL_NAME_SIZE];
    if (!ask_existing_key_file(console, user, options.key_file, name))
        return 1;
    return format == ExportFormat::pkcs8 ? export_private(console, options, name)
                                         : export_public(console, options, name, format);
}
