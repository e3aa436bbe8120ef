// see escape.h
#include "support/escape.h"

#include <cstdint>

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_escaped(std::string* out, uint8_t byte)
{
    switch (byte) {
    case '\r':
        *out += "\\r";
        return;
    case '\n':
        *out += "\\n";
        return;
    case '\t':
        *out += "\\t";
        return;
    default:
        *out += "\\x";
        *out += HEX_DIGITS[byte >> 4];
        *out += HEX_DIGITS[byte & 0x0f];
    }
}

}  // namespace

std::string escape_for_terminal(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte >= 0x20 && byte < 0x7f)
            out += c;
        else
            append_escaped(&out, byte);
    }
    return out;
}

// Outside the anonymous namespace: the JSON writer escapes by the same rules.
size_t utf8_sequence_length(std::string_view text, uint32_t* code)
{
    if (text.empty())
        return 0;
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

bool acts_on_display(uint32_t code)
{
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x061c || code == 0x200e ||
           code == 0x200f || (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

std::string escape_for_utf8_terminal(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        uint32_t code = 0;
        const size_t length = utf8_sequence_length(bytes, &code);
        if (length == 0 || acts_on_display(code)) {
            // An invalid sequence is shown byte by byte, from its first byte.
            const size_t shown = length == 0 ? 1 : length;
            for (size_t i = 0; i < shown; ++i)
                append_escaped(&out, static_cast<uint8_t>(bytes[i]));
            bytes.remove_prefix(shown);
            continue;
        }
        out.append(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return out;
}

namespace {

bool needs_no_quotes(uint8_t byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           (byte != '\0' && std::string_view("_@%+=:,./-").find(static_cast<char>(byte)) != std::string_view::npos);
}

}  // namespace

std::string shell_quote(std::string_view bytes)
{
    bool plain = !bytes.empty();
    for (const char c : bytes)
        plain = plain && needs_no_quotes(static_cast<uint8_t>(c));
    if (plain)
        return std::string(bytes);
    std::string quoted = "'";
    for (const char c : bytes)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
