// -e: a key in a standard encoding: its public key line ("pub"), its PEM
// public key ("pem") or its private key as PKCS#8 PEM ("pkcs8").
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "keyfile/anykey.h"
#include "keyfile/output.h"
#include "keyfile/stdkey.h"
#include "support/escape.h"
#include "tool/commands/commands.h"
#include "tool/describe.h"
#include "tool/input.h"
#include "tool/keyopen.h"
#include "tool/keystore.h"
#include "tool/libraries.h"
#include "tool/messages.h"
#include "tool/passphrase.h"

namespace {

enum class ExportFormat : uint8_t { pub, pem, pkcs8, unknown };

constexpr MismatchRule ASK_AGAIN = {MSG_MISMATCH_ASK_AGAIN, true};
// A key file or a ".pub" file is small; more is neither.
constexpr uint32_t PUBLIC_INPUT_MAX_SIZE = 1u << 20;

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

// Where an export to -o goes: checked before any question (never the key
// file itself, never anything but a regular file or a link to replace),
// then the overwrite question when something is there. Returns 1 with
// *entry set, or 0 after the message.
int choose_output(const Console& console, const char* output, const FileIdentity& input, OutputEntry* entry)
{
    const OutputResult looked = keyfile_check_output(output, &input, entry);
    if (looked != OUTPUT_OK) {
        say(console, MSG_WRITING_FAILED, output, keystore_output_reason(looked, errno));
        return 0;
    }
    return entry->kind == OUTPUT_ABSENT || ask_overwrite(console, output);
}

int write_output(const Console& console, const char* output, const Buffer& data, OutputContent content,
                 const OutputEntry& entry, const FileIdentity& input)
{
    const OutputResult result = keyfile_commit_file(output, buffer_span(&data), content, ExpectedOutput{entry}, &input);
    if (result == OUTPUT_OK)
        return 1;
    say(console, MSG_WRITING_FAILED, output, keystore_output_reason(result, errno));
    return 0;
}

// The first key of a key file or a ".pub" file as the export shows it:
// the public key line, or the PEM public key. Returns 1, or 0 after the
// message.
int public_export(const Console& console, const char* name, std::span<const uint8_t> bytes, ExportFormat format,
                  Buffer* text)
{
    bool found = false;
    bool made = true;
    anykey_read_all(bytes, [&](const AnykeyEntry& entry) {
        if (found || entry.problem != nullptr)
            return;
        found = true;
        StdkeyError error;
        if (format == ExportFormat::pub) {
            const std::string line = describe_public_line(*entry.key, entry.comment != nullptr ? entry.comment : "");
            buffer_append(text, line.data(), static_cast<uint32_t>(line.size()));
        } else if (!stdkey_public_pem(entry.key->n, entry.key->e, text, &error)) {
            say(console, MSG_EXPORT_FAILED, error.text);
            made = false;
        }
    });
    if (!found)
        say(console, MSG_NOT_A_KEY_FILE, name);
    return found && made;
}

// Data on standard output: as it is, but for a terminal, which could be
// made to act on a stored comment's control bytes.
void write_standard_output(const Buffer& text)
{
    const std::string_view bytes(reinterpret_cast<const char*>(buffer_data(&text)), buffer_length(&text));
    if (::isatty(STDOUT_FILENO) == 1) {
        std::string shown;
        for (size_t at = 0; at < bytes.size();) {
            const size_t end = std::min(bytes.find('\n', at), bytes.size());
            shown += escape_for_terminal(bytes.substr(at, end - at));
            shown += end < bytes.size() ? "\n" : "";
            at = end + 1;
        }
        std::fputs(shown.c_str(), stdout);
    } else {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
}

// The public key line or PEM public key of a key file or ".pub" file.
int export_public(const Console& console, const Options& options, const char* name, ExportFormat format)
{
    if (!keyopen_exists(name))
        return 1;
    ScopedBuffer bytes;
    FileIdentity input;
    ScopedBuffer text;
    if (keyfile_read_file(name, PUBLIC_INPUT_MAX_SIZE, bytes.get(), &input) != READ_OK) {
        say(console, MSG_NOT_A_KEY_FILE, name);
        return 1;
    }
    if (!public_export(console, name, bytes.span(), format, text.get()))
        return 1;
    if (to_standard_output(options)) {
        write_standard_output(*text.get());
        return 0;
    }
    OutputEntry entry;
    if (!choose_output(console, options.output_file, input, &entry) ||
        !write_output(console, options.output_file, *text.get(), OutputContent::public_text, entry, input))
        return 1;
    say(console, MSG_PUBLIC_KEY_SAVED, options.output_file);
    return 0;
}

// The private key as PKCS#8 PEM in the -o file, under an export passphrase.
int export_private(const Console& console, const Options& options, const char* name)
{
    KeyFileRead file;
    if (!keyopen_exists(name) || !keyopen_read(console, name, KeyUse::read_only, &file))
        return 1;
    // Asked before any passphrase, so that a "no" costs no typing.
    OutputEntry entry;
    if (!choose_output(console, options.output_file, file.read.identity, &entry))
        return 1;
    // Both sources are read before the key is opened, so that one that
    // gives nothing is refused before any question about the key.
    SecretText current;
    SecretText given_new;
    HeldPrivateKey key;
    SecretText passphrase;
    if (!passphrase_given(options.passphrase, options.passin.c_str(), SourceRole::current, PROMPT_PASSPHRASE,
                          &current) ||
        !passphrase_given(options.new_passphrase, options.passout.c_str(), SourceRole::fresh,
                          PROMPT_EXPORT_PASSPHRASE, &given_new) ||
        !keyopen_unlock(console, file, current, PROMPT_PASSPHRASE, &key) ||
        !obtain_new_passphrase(console, given_new, PROMPT_EXPORT_PASSPHRASE, ASK_AGAIN, &passphrase))
        return 1;
    ScopedBuffer pem;
    StdkeyError error;
    if (!stdkey_private_pkcs8(&key.key, passphrase.c_str(), pem.get(), &error)) {
        say(console, MSG_EXPORT_FAILED, error.text);
        return 1;
    }
    if (!write_output(console, options.output_file, *pem.get(), OutputContent::secret, entry, file.read.identity))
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
        say(console, MSG_UNKNOWN_EXPORT_FORMAT, escape_for_terminal(options.export_format).c_str());
        return 1;
    }
    if (format == ExportFormat::pkcs8 && to_standard_output(options)) {
        say(console, MSG_PRIVATE_KEY_NOT_TO_STDOUT);
        return 1;
    }
    if (format != ExportFormat::pub && !require_libcrypto())
        return 1;
    std::string name;
    if (!ask_existing_key_file(console, user, options.key_file, KEYTOOL_ANY_NAME_MAX, &name))
        return 1;
    return format == ExportFormat::pkcs8 ? export_private(console, options, name.c_str())
                                         : export_public(console, options, name.c_str(), format);
}
