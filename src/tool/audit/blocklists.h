// The lists of known-compromised keys a run looks every key up in: the
// shipped lists, then each list given with --blocklist, its form told by
// its content. Shared by morvik -a and the audit over MPI.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "audit/blocklist.h"

// The form of a list given by its user.
enum class BlocklistForm : uint8_t {
    records,  // sorted 16-byte records (a blocklist.dat)
    text,     // one hexadecimal SHA-256 a line
    keys,     // a key file (or, said by the caller, a directory) of any form the audit reads
};

// The form of a file from its first bytes (head) and its size: text when
// head is text whose first line that is neither empty nor a comment begins
// with 64 hexadecimal digits (or there is none: an empty list); records
// when its size is a non-zero multiple of 16, head is not text and its
// whole records are in order; else keys.
BlocklistForm blocklist_form_of(std::span<const uint8_t> head, uint64_t size);

// Adds to *blocklist the shipped lists (when none is found, or they are
// damaged, a warning says the keys are not checked against them, and the
// run goes on), then each of files in its form. 1: done; 0: a list could
// not be read, said on standard error naming it.
int audit_load_blocklists(std::span<const char* const> files, Blocklist* blocklist);
