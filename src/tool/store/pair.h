// A key file and its ".pub" written as a pair, and what is said when they
// cannot be.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "keyfile/output.h"
#include "tool/terminal/ask.h"

inline constexpr char REASON_CHANGED[] = "changed by another program meanwhile";

// Why an output was not written, for MSG_SAVING_FAILED and the export's
// MSG_WRITING_FAILED: the system's reason for a failed call, else a
// REASON_ text.
const char* output_reason(const OutputOutcome& outcome);

// MSG_SAVING_FAILED for an outcome of the pair at name: the name the
// outcome concerns (the key file's or its ".pub"'s, shown escaped) and
// output_reason. Every failed save of a key is said here.
void pair_say_failed(const Console& console, const std::string& name, const OutputOutcome& outcome);

// Writes the key file at name (key_bytes) and its ".pub" (the public key
// line) as a pair with keyfile_commit_pair; expected and input as there.
// Returns the outcome: OUTPUT_OK, OUTPUT_PUB_STALE (nothing said yet), or
// a failure already said with pair_say_failed.
OutputOutcome pair_commit(const Console& console, const std::string& name, std::span<const uint8_t> key_bytes,
                          const std::string& public_line, const ExpectedOutput& expected, const FileIdentity* input);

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

// After OUTPUT_PUB_STALE: MSG_PUBLIC_KEY_NOT_SAVED and how to write the
// ".pub" anew (MSG_PUBLIC_KEY_STALE, the name quoted for the shell).
void pair_say_pub_stale(const Console& console, const std::string& name);
