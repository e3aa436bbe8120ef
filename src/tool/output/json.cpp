// see json.h
#include "tool/output/json.h"

#include <cstdint>
#include <cstdio>
#include <span>

#include "keyfile/libcrypto_loader.h"
#include "keyfile/stdkey.h"
#include "support/escape.h"

namespace {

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
