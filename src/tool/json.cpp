// see json.h
#include "tool/json.h"

#include <cstdint>
#include <cstdio>
#include <span>

#include "keyfile/libcrypto_loader.h"
#include "keyfile/stdkey.h"

namespace {

// Length of the valid UTF-8 sequence at the start of text, or 0; *code is
// the character it encodes.
size_t utf8_sequence_length(std::string_view text, uint32_t* code)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t first = byte(0);
    size_t length;
    uint32_t lowest;
    if (first < 0x80) {
        *code = first;
        return 1;
    }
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
    uint32_t value = first & (0x7f >> length);
    for (size_t i = 1; i < length; i++) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        value = value << 6 | (byte(i) & 0x3f);
    }
    const bool surrogate = value >= 0xd800 && value <= 0xdfff;
    if (value < lowest || value > 0x10ffff || surrogate)
        return 0;
    *code = value;
    return length;
}

// Characters a terminal or a text display acts on rather than shows: the
// controls, the separators that break a line, and the marks that reorder
// the text around them.
bool acts_on_display(uint32_t code)
{
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x061c || code == 0x200e ||
           code == 0x200f || (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

void append_escaped(std::string* out, uint32_t code)
{
    switch (code) {
    case '\n':
        *out += "\\n";
        return;
    case '\r':
        *out += "\\r";
        return;
    case '\t':
        *out += "\\t";
        return;
    default:
        break;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
    *out += escaped;
}

}  // namespace

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    while (!text.empty()) {
        uint32_t code = 0;
        const size_t length = utf8_sequence_length(text, &code);
        if (length == 0) {
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        if (code == '"' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (acts_on_display(code)) {
            append_escaped(&out, code);
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    out += '"';
    return out;
}

bool json_valid_utf8(std::string_view text)
{
    while (!text.empty()) {
        uint32_t code = 0;
        const size_t length = utf8_sequence_length(text, &code);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string json_bytes_or_null(std::string_view text)
{
    // libcrypto is loaded only for a name that needs it, and a run that
    // cannot load it keeps the readable member alone.
    StdkeyError error;
    if (json_valid_utf8(text) || !libcrypto_loader_open(&error))
        return "null";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return "\"" + stdkey_base64(std::span(bytes, text.size())) + "\"";
}

std::string json_text_members(std::string_view key, std::string_view text)
{
    std::string members = json_string(key) + ":" + json_string(text);
    if (!json_valid_utf8(text))
        members += "," + json_string(std::string(key) + "_bytes") + ":" + json_bytes_or_null(text);
    return members;
}
