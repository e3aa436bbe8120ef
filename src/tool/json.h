// JSON text for the listings that scripts read.
#pragma once

#include <string>
#include <string_view>

// text as a JSON string, quotes included: '"', '\\' and control characters
// escaped; valid UTF-8 kept as it is; a byte that is not part of valid
// UTF-8 becomes U+FFFD, so the output is always valid JSON.
std::string json_string(std::string_view text);
