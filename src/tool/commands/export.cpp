// -e: a key in a standard encoding: its public key line ("pub"), its PEM
// public key ("pem") or its private key as PKCS#8 PEM ("pkcs8").
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "keyfile/anykey.h"
#include "keyfile/output.h"
#include "keyfile/stdkey.h"
#include "support/dir_entry.h"
#include "tool/commands/commands.h"
#include "tool/output/describe.h"
#include "tool/input/input.h"
#include "tool/input/keyopen.h"
#include "tool/store/comment.h"
#include "tool/store/pair.h"
#include "tool/store/save.h"
#include "tool/store/seed.h"
#include "tool/startup.h"
#include "tool/messages.h"
#include "tool/passphrase/policy.h"

// What this file tells its user.
constexpr char MSG_UNKNOWN_EXPORT_FORMAT[] = "Unknown export format '%s': use pub, pem or pkcs8.\n";
constexpr char MSG_PRIVATE_KEY_NOT_TO_STDOUT[] =
    "A private key is never written to standard output: name its file with -o.\n";
constexpr char MSG_PRIVATE_KEY_NOT_TO_TERMINAL[] =
    "A private key is never written to standard error or to a terminal: name its file with -o.\n";
constexpr char MSG_EXPORT_FAILED[] = "Exporting the key failed: %s.\n";
constexpr char MSG_WRITING_FAILED[] = "%s: %s\n";
constexpr char MSG_PRIVATE_KEY_SAVED[] = "Your private key has been saved in %s\n";

namespace {

enum class ExportFormat : uint8_t { pub, pem, pkcs8, unknown };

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

// Where an export goes: a stream the command was handed (standard output
// for "-" or no -o, standard error, a descriptor by its /dev/fd name),
// written as it is and never looked up, asked about or replaced; or a file.
struct ExportTarget {
    const char* shown;  // the name given, for messages
    bool stream;
    int fd;             // the stream's descriptor; -1 for a number no descriptor can have
};

constexpr char FD_PREFIX[] = "/dev/fd/";

ExportTarget export_target(const Invocation& invocation)
{
    const char* out = invocation.output_file;
    if (out == nullptr || std::strcmp(out, "-") == 0 || std::strcmp(out, "/dev/stdout") == 0)
        return {out != nullptr ? out : "-", true, STDOUT_FILENO};
    if (std::strcmp(out, "/dev/stderr") == 0)
        return {out, true, STDERR_FILENO};
    const std::string_view name(out);
    const std::string_view number = name.substr(std::min(name.size(), sizeof FD_PREFIX - 1));
    if (!name.starts_with(FD_PREFIX) || number.empty() ||
        number.find_first_not_of("0123456789") != std::string_view::npos)
        return {out, false, -1};
    long long fd = 0;
    for (const char digit : number)
        fd = std::min<long long>(fd * 10 + (digit - '0'), INT_MAX + 1LL);
    return {out, true, fd <= INT_MAX ? static_cast<int>(fd) : -1};
}

// A private key never goes to standard output or standard error, nor to a
// terminal, where it would be in plain view and in the scrollback. Returns
// 1 when it may go to target, else 0 after the message.
int private_key_may_go_to(const Console& console, const ExportTarget& target)
{
    if (!target.stream)
        return 1;
    if (target.fd == STDOUT_FILENO) {
        say(console, MSG_PRIVATE_KEY_NOT_TO_STDOUT);
        return 0;
    }
    if (target.fd == STDERR_FILENO || (target.fd >= 0 && ::isatty(target.fd) == 1)) {
        say(console, MSG_PRIVATE_KEY_NOT_TO_TERMINAL);
        return 0;
    }
    return 1;
}

// A stream must be open for writing before anything is asked. Returns 1,
// or 0 after MSG_WRITING_FAILED.
int stream_is_writable(const Console& console, const ExportTarget& target)
{
    const int flags = target.fd >= 0 ? ::fcntl(target.fd, F_GETFL) : -1;
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY)
        return 1;
    say(console, MSG_WRITING_FAILED, terminal_text(target.shown).c_str(), std::strerror(EBADF));
    return 0;
}

// Where an export to -o goes: checked before any question (never the key
// file itself, never anything but a regular file or a link to replace),
// then the overwrite question when something is there. Returns 1 with
// *entry set, or 0 after the message.
int choose_output(const Console& console, const char* output, const FileIdentity& input, OutputEntry* entry)
{
    const OutputOutcome looked = keyfile_check_output(output, &input, entry);
    if (!looked.ok()) {
        say(console, MSG_WRITING_FAILED, terminal_text(output).c_str(), output_reason(looked));
        return 0;
    }
    return entry->kind == OUTPUT_ABSENT || ask_overwrite(console, output);
}

// key_beside as for keyfile_commit_file: the key whose ".pub" the output is.
int write_output(const Console& console, const char* output, const Buffer& data, OutputContent content,
                 const OutputEntry& entry, const FileIdentity& input, const ReadKey* key_beside = nullptr)
{
    const OutputOutcome written =
        keyfile_commit_file(output, buffer_span(&data), content, ExpectedOutput{entry}, &input, key_beside);
    if (written.ok())
        return 1;
    say(console, MSG_WRITING_FAILED, terminal_text(output).c_str(), output_reason(written));
    return 0;
}

// The key file whose ".pub" output would be: output less its ".pub", or
// empty when output names no ".pub" of a file.
std::string key_of_pub(const ExportTarget& target)
{
    const std::string_view output(target.shown);
    if (target.stream || !output.ends_with(KEYFILE_PUB_SUFFIX))
        return "";
    const std::string_view key = output.substr(0, output.size() - (sizeof KEYFILE_PUB_SUFFIX - 1));
    return key.empty() || key.ends_with('/') ? "" : std::string(key);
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
        say(console, MSG_NOT_KEYS, terminal_text(name).c_str());
    return found && made;
}

// Data for a terminal: line by line, each line escaped, since a stored
// comment's control bytes could make the terminal act.
std::string shown_on_terminal(std::string_view bytes)
{
    std::string shown;
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = std::min(bytes.find('\n', at), bytes.size());
        shown += terminal_text(bytes.substr(at, end - at));
        shown += end < bytes.size() ? "\n" : "";
        at = end + 1;
    }
    return shown;
}

// Writes the export to its stream: as it is, but for a terminal. Standard
// output goes through its buffer (its failure is reported at exit, as for
// all data there). Returns 1, or 0 after MSG_WRITING_FAILED.
int write_stream(const Console& console, const ExportTarget& target, const Buffer& text)
{
    const std::string_view bytes(reinterpret_cast<const char*>(buffer_data(&text)), buffer_length(&text));
    const std::string data = ::isatty(target.fd) == 1 ? shown_on_terminal(bytes) : std::string(bytes);
    if (target.fd == STDOUT_FILENO) {
        std::fwrite(data.data(), 1, data.size(), stdout);
        return 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (fd_write_all(target.fd, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size())))
        return 1;
    const int saved_errno = errno;
    say(console, MSG_WRITING_FAILED, terminal_text(target.shown).c_str(), std::strerror(saved_errno));
    return 0;
}

// The public key line or PEM public key of a key file or ".pub" file. A
// ".pub" beside a key file is written under the key's lock, taken before
// the key is read, as -c writes it: two runs never interleave, so a comment
// just changed is never written back over, and when the key read is that
// key file the ".pub" is put in only while the key there is still the one
// read, never beside another key.
int export_public(const Console& console, const ExportTarget& target, const char* name, ExportFormat format)
{
    if (!keyopen_exists(name))
        return 1;
    const std::string key_name = key_of_pub(target);
    KeyLock lock;
    if (!key_name.empty() && !keyopen_lock(console, key_name.c_str(), &lock))
        return 1;
    ScopedBuffer bytes;
    FileIdentity input;
    ScopedBuffer text;
    if (keyfile_read_file(name, PUBLIC_INPUT_MAX_SIZE, bytes.get(), &input) != READ_OK) {
        say(console, MSG_NOT_KEYS, terminal_text(name).c_str());
        return 1;
    }
    if (!public_export(console, name, bytes.span(), format, text.get()))
        return 1;
    if (target.stream)
        return write_stream(console, target, *text.get()) ? 0 : 1;
    const ReadKey key_read{input, bytes.span()};
    const bool read_the_key = !key_name.empty() && lock.identity == input;
    OutputEntry entry;
    if (!choose_output(console, target.shown, input, &entry) ||
        !write_output(console, target.shown, *text.get(), OutputContent::public_text, entry, input,
                      read_the_key ? &key_read : nullptr))
        return 1;
    say(console, MSG_PUBLIC_KEY_SAVED, terminal_text(target.shown).c_str());
    return 0;
}

// The private key as PKCS#8 PEM in the -o file (or a descriptor that is no
// terminal), under an export passphrase.
int export_private(const Console& console, const Invocation& invocation, const passwd& user, const ExportTarget& target,
                   const char* name)
{
    KeyFileRead file;
    if (!keyopen_exists(name) || !keyopen_read(console, name, KeyUse::read_only, &file))
        return 1;
    // Asked before any passphrase, so that a "no" costs no typing.
    OutputEntry entry;
    if (!target.stream && !choose_output(console, target.shown, file.read.identity, &entry))
        return 1;
    // Both sources are read before the key is opened, so that one that
    // gives nothing is refused before any question about the key.
    RunPassphrases passphrases;
    HeldPrivateKey key;
    SecretText passphrase;
    if (!passphrases_take(console, invocation, user, &passphrases) ||
        !keyopen_unlock(console, file, passphrases, &key) || !passphrase_new(console, passphrases, user, &passphrase))
        return 1;
    ScopedBuffer pem;
    StdkeyError error;
    if (!stdkey_private_pkcs8(&key.key, passphrase.c_str(), pem.get(), &error)) {
        say(console, MSG_EXPORT_FAILED, error.text);
        return 1;
    }
    if (target.stream)
        return write_stream(console, target, *pem.get()) ? 0 : 1;
    if (!write_output(console, target.shown, *pem.get(), OutputContent::secret, entry, file.read.identity))
        return 1;
    say(console, MSG_PRIVATE_KEY_SAVED, terminal_text(target.shown).c_str());
    return 0;
}

}  // namespace

int command_export(const Invocation& invocation, const passwd& user)
{
    const Console console = console_data_command();
    const ExportFormat format = export_format(invocation.export_format);
    if (format == ExportFormat::unknown) {
        say(console, MSG_UNKNOWN_EXPORT_FORMAT, terminal_text(invocation.export_format).c_str());
        return 1;
    }
    const ExportTarget target = export_target(invocation);
    if (format == ExportFormat::pkcs8 && !private_key_may_go_to(console, target))
        return 1;
    // Standard output is always open (a closed one is reported at exit, as for all data there).
    if (target.stream && target.fd != STDOUT_FILENO && !stream_is_writable(console, target))
        return 1;
    if (format != ExportFormat::pub && !require_libcrypto())
        return 1;
    std::string name;
    if (!ask_existing_key_file(console, user, invocation.key_file, MORVIK_ANY_NAME_MAX, &name))
        return 1;
    return format == ExportFormat::pkcs8 ? export_private(console, invocation, user, target, name.c_str())
                                         : export_public(console, target, name.c_str(), format);
}
