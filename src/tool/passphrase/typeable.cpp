// see typeable.h
#include "tool/passphrase/typeable.h"

#include <iconv.h>

#include <cstdio>
#include <vector>

#include "support/wipe.h"

namespace {

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, no
// sequence cut short), as the C library's converter judges it: from UTF-8
// to UTF-8, the one conversion built into it that needs no module loaded.
// The converted text is a copy of the secret: wiped before it is released.
bool is_utf8(std::string_view text)
{
    const iconv_t converter = ::iconv_open("UTF-8", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    std::vector<char> converted(4 * text.size() + 4);
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* out = converted.data();
    size_t out_left = converted.size();
    const bool whole = ::iconv(converter, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1);
    secure_wipe(converted.data(), converted.size());
    ::iconv_close(converter);
    return whole;
}

std::string spelled(const char* format, unsigned code)
{
    char name[8];
    std::snprintf(name, sizeof name, format, code);
    return name;
}

}  // namespace

std::string first_control_character(std::string_view text)
{
    // In UTF-8 a C1 control is the pair C2 80..C2 9F, and a byte below 0x80
    // is always a character of its own; in the other encodings a passphrase
    // is typed in, C0 and DEL never occur inside a character either.
    const bool utf8 = is_utf8(text);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f)
            return spelled("0x%02x", byte);
        if (utf8 && byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f)
                return spelled("U+%04X", next);
        }
    }
    return "";
}
