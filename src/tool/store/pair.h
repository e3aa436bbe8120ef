// A key file and its ".pub" written as a pair, and what is said when they
// cannot be.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "keyfile/output.h"
#include "tool/terminal/ask.h"

inline constexpr char REASON_CHANGED[] = "changed by another program meanwhile";

// How saving a key ended, for the pair and for the whole save of a new key.
enum class SaveResult : uint8_t {
    saved,            // the key file and its ".pub" are in place
    saved_elsewhere,  // a new key: saved under a free name, not the one given
    pub_stale,        // the key file replaced, its ".pub" not; nothing printed yet
    failed,           // nothing replaced; MSG_SAVING_FAILED printed
    changed,          // as failed: the name no longer held what was seen (REASON_CHANGED)
    busy,             // a new key: another run holds the name
    ask_again,        // a new key: the save failed and the name is asked again
    given_up,         // a new key: end of input, a "no", or a failure with nothing to ask
};

// Why an output was not written, for MSG_SAVING_FAILED and MSG_WRITING_FAILED:
// the system's reason (saved_errno) for a failed call, else a REASON_ text.
const char* output_reason(OutputResult result, int saved_errno);

// Writes the key file at name (key_bytes) and its ".pub" (the public key
// line) as a pair with keyfile_commit_pair; expected and input as there.
// Returns saved, pub_stale, failed or changed (the last two after
// MSG_SAVING_FAILED with the name concerned).
SaveResult pair_commit(const Console& console, const std::string& name, std::span<const uint8_t> key_bytes,
                       const std::string& public_line, const ExpectedOutput& expected, const FileIdentity* input);

// MSG_SAVING_FAILED for an outcome of the pair at name: the name part
// concerns (shown escaped) and the reason (output_reason).
void pair_say_failed(const Console& console, const std::string& name, OutputResult result, PairPart part,
                     int saved_errno);

// 1 unless the ".pub" beside name belongs to another user, which is then
// refused (pair_say_failed) and 0 returned.
int pair_pub_is_ours(const Console& console, const std::string& name);

// For a new key named on the command line, checked before the key is made:
// 1 when the directory of name exists and takes new files and the ".pub"
// beside name is not another user's; otherwise MSG_SAVING_FAILED with name
// and the reason, and 0. A name given cannot change, so a save that could
// never succeed stops the run before the key is generated.
int pair_name_can_be_saved(const Console& console, const std::string& name);

// 1 when nothing keeps the key file at name or its ".pub" from being
// replaced (-c checks this before its prompts, so a comment change never
// stops halfway for it); otherwise pair_say_failed and 0.
int pair_can_be_written(const Console& console, const std::string& name);

// After SaveResult::pub_stale: MSG_PUBLIC_KEY_NOT_SAVED and how to write the
// ".pub" anew (MSG_PUBLIC_KEY_STALE, the name quoted for the shell).
void pair_say_pub_stale(const Console& console, const std::string& name);
