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
