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
