// see json.h
#include "tool/json.h"

#include <cstdint>
#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence at the start of text, or 0.
size_t utf8_sequence_length(std::string_view text)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t first = byte(0);
    size_t length;
    uint32_t lowest;
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
        lowest = 0x80;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        lowest = 0x800;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    uint32_t code = first & (0x7f >> length);
    for (size_t i = 1; i < length; i++) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (byte(i) & 0x3f);
    }
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    return code >= lowest && code <= 0x10ffff && !surrogate ? length : 0;
}

}  // namespace

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    while (!text.empty()) {
        const auto c = static_cast<uint8_t>(text.front());
        size_t used = 1;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((used = utf8_sequence_length(text)) != 0) {
            out.append(text.substr(0, used));
        } else {
            out += "\\ufffd";
            used = 1;
        }
        text.remove_prefix(used);
    }
    out += '"';
    return out;
}
