// see publine.h
#include "keyfile/publine.h"

#include <cstring>
#include <string>

#include "keyfile/buffer.h"
#include "keyfile/input.h"
#include "keyfile/keyfile.h"
#include "support/xmalloc.h"

namespace {

// Moves *at past a run of decimal digits and the one space after it; the
// digits go to digits. False when there are none or no space follows,
// unless may_end allows the line to end right after them.
bool take_number(const char** at, const char* end, std::string* digits, bool may_end = false)
{
    const char* p = *at;
    while (p < end && *p >= '0' && *p <= '9')
        p++;
    if (p == *at || (p == end && !may_end) || (p < end && *p != ' '))
        return false;
    digits->assign(*at, p);
    *at = p < end ? p + 1 : p;
    return true;
}

}  // namespace

int keyfile_parse_public_line(const char* text, size_t size, RSAPublicKey* key, char** comment_return)
{
    if (size == 0)
        return 0;
    const char* at = text;
    const char* const newline = static_cast<const char*>(std::memchr(text, '\n', size));
    const char* const end = newline != nullptr ? newline : text + size;
    std::string bits, e, n;
    if (!take_number(&at, end, &bits) || !take_number(&at, end, &e) || !take_number(&at, end, &n, true))
        return 0;
    const unsigned long long bits_value = bits.size() <= 10 ? std::stoull(bits) : UINT64_MAX;
    if (bits_value > UINT32_MAX)
        return 0;
    key->bits = static_cast<uint32_t>(bits_value);
    mpz_init_set_str(key->e, e.c_str(), 10);
    mpz_init_set_str(key->n, n.c_str(), 10);
    if (comment_return != nullptr) {
        const size_t length = static_cast<size_t>(end - at);
        char* comment = static_cast<char*>(xmalloc(static_cast<uint32_t>(length + 1)));
        std::memcpy(comment, at, length);
        comment[length] = '\0';
        *comment_return = comment;
    }
    return 1;
}

int keyfile_load_any_public(const char* filename, RSAPublicKey* key, char** comment_return)
{
    ScopedBuffer content;
    if (keyfile_read_file(filename, PUBLIC_LINE_MAX_SIZE, content.get(), nullptr) != READ_OK)
        return 0;
    const std::span<const uint8_t> bytes = content.span();
    if (keyfile_has_magic(bytes.data(), static_cast<uint32_t>(bytes.size())))
        return keyfile_parse_public(bytes, key, comment_return);
    return keyfile_parse_public_line(reinterpret_cast<const char*>(bytes.data()), bytes.size(), key, comment_return);
}
