// JSON text for the listings that scripts read.
#pragma once

#include <string>
#include <string_view>

// text as a JSON string, quotes included: '"' and '\\' escaped; every
// control character (C0, DEL and the C1 controls U+0080 to U+009F), the line
// and paragraph separators U+2028 and U+2029 and the bidirectional controls
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) escaped as
// \uXXXX ("\n", "\r" and "\t" in their short forms), so that the text shown
// raw on a terminal cannot act on it; other valid UTF-8 kept as it is; a
// byte that is not part of valid UTF-8 becomes U+FFFD, so the output is
// always valid JSON.
std::string json_string(std::string_view text);

// Whether text is valid UTF-8 throughout (json_string then keeps all of it).
bool json_valid_utf8(std::string_view text);

// A name or comment from outside as members of an object: "key":
// json_string(text), and, when text is not valid UTF-8, "key_bytes": its
// bytes in base64 beside it, from which a script recovers them exactly.
// The members are joined by ","; no leading or trailing comma.
std::string json_text_members(std::string_view key, std::string_view text);

// text's bytes in base64 as a JSON string when text is not valid UTF-8, or
// null when it is (json_string keeps it whole). null as well when libcrypto,
// which does the encoding, cannot be loaded.
std::string json_bytes_or_null(std::string_view text);
