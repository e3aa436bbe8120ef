// see pair.h
#include "tool/store/pair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "keyfile/keyfile.h"
#include "support/escape.h"
#include "tool/messages.h"

// What this file tells its user.
// Why an output was not written, after MSG_SAVING_FAILED or MSG_WRITING_FAILED.
constexpr char REASON_NOT_REGULAR[] = "not a regular file";
constexpr char REASON_IS_INPUT[] = "it is the file being read";
constexpr char REASON_NOT_OURS[] = "it belongs to another user";
constexpr char REASON_UNDER_DEV[] = "files under /dev are never replaced";
// The key file was replaced but its ".pub" could not be.
constexpr char MSG_PUBLIC_KEY_STALE[] =
    "The key file is saved; write its public key file again with: morvik -e pub -f %s -o %s.pub\n";

namespace {

// The directory a new file at name goes in, which must exist and take new
// files: otherwise errno says why (ENOENT, ENOTDIR, EACCES, EROFS).
bool directory_takes_files(const std::string& name)
{
    const size_t slash = name.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    struct stat info;
    if (::stat(directory.c_str(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return ::access(directory.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

const char* output_reason(const OutputOutcome& outcome)
{
    switch (outcome.result) {
    case OUTPUT_NOT_REGULAR:
        return REASON_NOT_REGULAR;
    case OUTPUT_IS_INPUT:
        return REASON_IS_INPUT;
    case OUTPUT_CHANGED:
        return REASON_CHANGED;
    case OUTPUT_NOT_OURS:
        return REASON_NOT_OURS;
    case OUTPUT_UNDER_DEV:
        return REASON_UNDER_DEV;
    case OUTPUT_OK:
    case OUTPUT_FAILED:
    case OUTPUT_PUB_STALE:
        break;
    }
    return std::strerror(outcome.error);
}

void pair_say_failed(const Console& console, const std::string& name, const OutputOutcome& outcome)
{
    const std::string shown = outcome.part == PairPart::pub ? name + KEYFILE_PUB_SUFFIX : name;
    say(console, MSG_SAVING_FAILED, terminal_text(shown).c_str(), output_reason(outcome));
}

OutputOutcome pair_commit(const Console& console, const std::string& name, std::span<const uint8_t> key_bytes,
                          const std::string& public_line, const ExpectedOutput& expected, const FileIdentity* input)
{
    const auto* line = reinterpret_cast<const uint8_t*>(public_line.data());
    const OutputOutcome outcome =
        keyfile_commit_pair(name.c_str(), key_bytes, std::span(line, public_line.size()), expected, input);
    if (!outcome.ok() && outcome.result != OUTPUT_PUB_STALE)
        pair_say_failed(console, name, outcome);
    return outcome;
}

int pair_pub_is_ours(const Console& console, const std::string& name)
{
    OutputEntry entry;
    const OutputOutcome looked = keyfile_check_pair(name.c_str(), nullptr, &entry);
    if (looked.result != OUTPUT_NOT_OURS)
        return 1;
    pair_say_failed(console, name, looked);
    return 0;
}

int pair_name_can_be_saved(const Console& console, const std::string& name)
{
    if (!directory_takes_files(name)) {
        pair_say_failed(console, name, OutputOutcome{OUTPUT_FAILED, PairPart::key, errno});
        return 0;
    }
    return pair_pub_is_ours(console, name);
}

int pair_can_be_written(const Console& console, const std::string& name)
{
    OutputEntry entry;
    const OutputOutcome looked = keyfile_check_pair(name.c_str(), nullptr, &entry);
    if (looked.ok())
        return 1;
    pair_say_failed(console, name, looked);
    return 0;
}

void pair_say_pub_stale(const Console& console, const std::string& name)
{
    say(console, MSG_PUBLIC_KEY_NOT_SAVED, terminal_text(name + KEYFILE_PUB_SUFFIX).c_str());
    const std::string quoted = terminal_text(shell_quote(name));
    say(console, MSG_PUBLIC_KEY_STALE, quoted.c_str(), quoted.c_str());
}
