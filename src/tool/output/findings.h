// Findings of the key audit as the tool shows them: one line of text, or a
// JSON object.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audit/audit.h"

// The name of key i of the run, for findings that name other keys.
using KeyName = std::function<std::string(uint64_t index)>;

// The most other keys a finding's line of text names; the rest are counted.
inline constexpr size_t FINDING_OTHERS_SHOWN = 3;

// "CHECK[/SUBTEST] vulnerable|warning: detail", then the other keys it
// concerns (the first FINDING_OTHERS_SHOWN, named by name_of as they are,
// so a name for the terminal must come escaped from it, then "and N
// others") and, when
// show_factors, the factors found in hexadecimal.
std::string finding_text(const AuditFinding& finding, const KeyName& name_of, bool show_factors);

// The same as a JSON object: check, subtest, severity, detail, others (their
// names; when any is not valid UTF-8, others_bytes beside it: for each, its
// bytes in base64, or null for a name that others holds whole), list for a
// finding that has one (and list_bytes when it is not UTF-8) and, when
// show_factors, factors (hexadecimal strings).
std::string finding_json(const AuditFinding& finding, const KeyName& name_of, bool show_factors);
