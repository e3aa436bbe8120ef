// -l: the SHA-256 fingerprint of every key given, one line each, or one
// JSON object each with --json.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "keyfile/anykey.h"
#include "tool/terminal/ask.h"
#include "tool/commands/commands.h"
#include "tool/output/describe.h"
#include "tool/input/input.h"
#include "tool/input/walk.h"
#include "tool/output/json.h"
#include "tool/startup.h"
#include "tool/messages.h"

// What this file tells its user.
constexpr char MSG_ENTRY_FINGERPRINT_FAILED[] = "%s:%u: computing the fingerprint failed: %s\n";

namespace {

// A file to list may hold many public key lines or PEM blocks.
constexpr uint32_t LIST_MAX_SIZE = 64u << 20;

// One JSON object: file, line, the part for one of several keys at a line
// (a set's index, an OpenPGP key id), format, bits, both forms of the
// digest and the comment (null where the format has none); a file name or comment that
// is not valid UTF-8 has its bytes beside it (file_bytes, comment_bytes).
std::string json_line(const char* file, const AnykeyEntry& entry, const Fingerprint& fingerprint)
{
    return "{" + json_text_members("file", file) + ",\"line\":" + std::to_string(entry.line) +
           (entry.part != nullptr ? ",\"part\":" + json_string(entry.part) : "") + ",\"format\":\"" + anykey_format_name(entry.format) + "\",\"bits\":" +
           std::to_string(fingerprint.modulus_bits) + ",\"sha256\":\"" + fingerprint_hex(fingerprint) +
           "\",\"sha256_base64\":\"" + fingerprint_base64(fingerprint) + "\"," +
           (entry.comment != nullptr ? json_text_members("comment", entry.comment) : "\"comment\":null") +
           ",\"algorithm\":" + (entry.algorithm_note != nullptr ? json_string(entry.algorithm_note) : "null") + "}\n";
}

// Lists one entry; false when it holds no key or its digest fails.
bool list_entry(const Invocation& invocation, const char* file, const AnykeyEntry& entry)
{
    if (entry.problem != nullptr) {
        std::fprintf(stderr, MSG_ENTRY_PROBLEM, terminal_text(file).c_str(), entry.line, entry.problem);
        return false;
    }
    Fingerprint fingerprint;
    StdkeyError error;
    if (!describe_fingerprint(*entry.key, &fingerprint, &error)) {
        std::fprintf(stderr, MSG_ENTRY_FINGERPRINT_FAILED, terminal_text(file).c_str(), entry.line, error.text);
        return false;
    }
    // A format without a comment is labelled with its file; either is shown
    // with its control bytes spelled out, so it cannot rewrite the listing.
    std::string label = terminal_text(entry.comment != nullptr ? entry.comment : file);
    // One of several keys at a place (a JWK set's, an OpenPGP subkey) says which.
    if (entry.part != nullptr)
        label += " (" + terminal_text(entry.part) + ")";
    // An RSA key under another algorithm's mark (RSA-PSS) says so, with its parameters.
    if (entry.algorithm_note != nullptr)
        label += " (" + std::string(entry.algorithm_note) + ")";
    const std::string line = invocation.json ? json_line(file, entry, fingerprint) : fingerprint_line(fingerprint, label);
    std::fputs(line.c_str(), stdout);
    return true;
}

// Lists every key of one file, PKCS#12 bundles opened with passphrase
// when not null; one found in a walk that holds no key (or only an
// encrypted one) is left alone. False when anything of it was not listed.
bool list_file(const Invocation& invocation, const char* file, bool in_walk, const char* passphrase)
{
    ScopedBuffer bytes;
    FileIdentity identity;
    const ReadResult read = input_read(file, LIST_MAX_SIZE, bytes.get(), &identity);
    if (read == READ_TOO_BIG && in_walk)
        return true;
    if (read != READ_OK) {
        input_say_failure(console_data_command(), file, read);
        return false;
    }
    bool all_listed = true;
    // Structures that hold no key (parameters) leave a file as one without keys.
    uint32_t entries = 0;
    const AnykeyReading reading = in_walk ? AnykeyReading::in_walk : AnykeyReading::named;
    anykey_read_all(bytes.span(), [&](const AnykeyEntry& entry) {
        if (entry.kind == AnykeyKind::not_key)
            return;
        entries++;
        if (in_walk && entry.kind == AnykeyKind::encrypted)
            return;
        all_listed = list_entry(invocation, file, entry) && all_listed;
    }, reading, passphrase);
    if (entries == 0 && in_walk)
        return true;
    if (entries == 0) {
        std::fprintf(stderr, MSG_NOT_KEYS, terminal_text(file).c_str());
        return false;
    }
    return all_listed;
}

}  // namespace

int command_fingerprint(const Invocation& invocation, const passwd& user)
{
    if (!require_libcrypto())
        return 1;
    const Console console = console_data_command();
    std::vector<const char*> files = invocation.key_files;
    std::string asked;
    if (files.empty()) {
        if (!ask_existing_key_file(console, user, nullptr, MORVIK_ANY_NAME_MAX, &asked))
            return 1;
        files.push_back(asked.c_str());
    }
    SecretText bundle_passphrase;
    const char* passphrase = nullptr;
    if (!input_bundle_passphrase(invocation.passin, &bundle_passphrase, &passphrase))
        return 1;
    bool all_listed = true;
    for (const char* name : files) {
        const auto visit = [&](const char* path, bool in_walk, int error) {
            if (error != 0) {
                std::fprintf(stderr, MSG_SYSTEM_ERROR, terminal_text(path).c_str(), std::strerror(error));
                all_listed = false;
                return;
            }
            all_listed = list_file(invocation, path, in_walk, passphrase) && all_listed;
        };
        if (!input_each_file(name, visit))
            visit(name, false, errno);
    }
    return all_listed ? 0 : 1;
}
