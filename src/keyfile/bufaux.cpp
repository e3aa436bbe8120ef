// see bufaux.h
#include "keyfile/bufaux.h"

#include <cstdio>
#include <cstdlib>

#include "crypto/md5.h"
#include "support/bytes.h"
#include "support/log.h"
#include "support/wipe.h"
#include "support/xmalloc.h"

namespace {

// A failed internal consistency check is a program error, whatever the build type.
void check_consistency(bool holds, const char* expression)
{
    if (!holds) {
        std::fprintf(stderr, "bufaux: assertion failed: %s\n", expression);
        std::abort();
    }
}

// Refuses a field longer than what is left before anything is allocated for
// it; buffer_skip ends the program with the over-read message.
void require_available(Buffer* buffer, uint32_t len)
{
    if (len > buffer_length(buffer))
        buffer_skip(buffer, len);
}

uint8_t hex_digit_value(char digit)
{
    if (digit >= '0' && digit <= '9')
        return static_cast<uint8_t>(digit - '0');
    return static_cast<uint8_t>(digit - 'a' + 10);  // mpz_get_str writes lower case
}

}  // namespace

void buffer_put_uint32(Buffer* buffer, uint32_t value)
{
    uint8_t bytes[4];
    store32_be(bytes, value);
    buffer_append(buffer, bytes, sizeof bytes);
}

uint32_t buffer_get_uint32(Buffer* buffer)
{
    uint8_t bytes[4];
    buffer_get(buffer, bytes, sizeof bytes);
    return load32_be(bytes);
}

void buffer_put_byte(Buffer* buffer, int value)
{
    const uint8_t byte = static_cast<uint8_t>(value);
    buffer_append(buffer, &byte, 1);
}

int buffer_get_byte(Buffer* buffer)
{
    uint8_t byte;
    buffer_get(buffer, &byte, 1);
    return byte;
}

void buffer_put_string(Buffer* buffer, const void* data, uint32_t len)
{
    buffer_put_uint32(buffer, len);
    buffer_append(buffer, data, len);
}

char* buffer_get_string(Buffer* buffer, uint32_t* length_ptr)
{
    const uint32_t len = buffer_get_uint32(buffer);
    if (len > MAX_STRING_LENGTH)
        fatal_exit("Received packet with bad string length %d", static_cast<int32_t>(len));
    require_available(buffer, len);
    char* const text = static_cast<char*>(xmalloc(len + 1));
    buffer_get(buffer, text, len);
    text[len] = '\0';
    if (length_ptr != nullptr)
        *length_ptr = len;
    return text;
}

void buffer_put_mpz(Buffer* buffer, const mpz_t value)
{
    const size_t bits = mpz_sizeinbase(value, 2);
    const size_t digits = mpz_sizeinbase(value, 16);
    check_consistency(bits <= BUFAUX_MPZ_MAX_BITS, "bits <= 0xffff");
    char* const text = static_cast<char*>(xmalloc(static_cast<uint32_t>(digits + 2)));
    mpz_get_str(text, 16, value);

    // Digits become bytes in place; an odd count makes a lone first digit.
    auto* const bytes = reinterpret_cast<uint8_t*>(text);
    size_t oi = 0;
    size_t pos = 0;
    if (digits % 2 != 0)
        bytes[oi++] = hex_digit_value(text[pos++]);
    for (; pos < digits; pos += 2)
        bytes[oi++] = static_cast<uint8_t>(hex_digit_value(text[pos]) << 4 | hex_digit_value(text[pos + 1]));
    check_consistency(oi == ((bits + 7) / 8), "oi == ((bits + 7) / 8)");

    const uint8_t count[2] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    buffer_append(buffer, count, sizeof count);
    buffer_append(buffer, bytes, static_cast<uint32_t>(oi));
    secure_wipe(text, digits);
    xfree(text);
}

void buffer_get_mpz(Buffer* buffer, mpz_t value)
{
    uint8_t count[2];
    buffer_get(buffer, count, sizeof count);
    const uint32_t bits = uint32_t{count[0]} << 8 | count[1];
    const uint32_t len = (bits + 7) / 8;
    if (len == 0) {
        // No magnitude bytes at all: the writer never makes this; read it as zero.
        mpz_set_ui(value, 0);
        return;
    }
    require_available(buffer, len);
    // Two digits a byte from a table: a formatted print per byte cost a
    // third of a whole -p run.
    static constexpr char digits[] = "0123456789abcdef";
    char* const text = static_cast<char*>(xmalloc(2 * len + 1));
    for (uint32_t i = 0; i < len; i++) {
        const int byte = buffer_get_byte(buffer);
        text[2 * i] = digits[(byte >> 4) & 15];
        text[2 * i + 1] = digits[byte & 15];
    }
    text[2 * len] = '\0';
    mpz_set_str(value, text, 16);
    secure_wipe(text, 2 * len);
    xfree(text);
}

void mp_to_bytes_be(uint8_t* dest, uint32_t n, const mpz_t value)
{
    mpz_t rest;
    mpz_init_set(rest, value);
    uint32_t unfilled = n;
    for (; unfilled > 3; unfilled -= 4) {
        store32_be(dest + unfilled - 4, static_cast<uint32_t>(mpz_get_ui(rest)));
        mpz_tdiv_q_2exp(rest, rest, 32);
    }
    for (; unfilled > 0; unfilled--) {
        dest[unfilled - 1] = static_cast<uint8_t>(mpz_get_ui(rest));
        mpz_tdiv_q_2exp(rest, rest, 8);
    }
    mpz_clear(rest);
}

void mp_from_bytes_be(mpz_t value, const uint8_t* src, uint32_t n)
{
    mpz_set_ui(value, 0);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        mpz_mul_2exp(value, value, 32);
        mpz_add_ui(value, value, load32_be(src + i));
    }
    for (; i < n; i++) {
        mpz_mul_2exp(value, value, 8);
        mpz_add_ui(value, value, src[i]);
    }
}

void mp_pair_digest(uint8_t dest[16], const uint8_t src8[8], uint32_t bits1, const mpz_t v1, uint32_t bits2,
                    const mpz_t v2)
{
    const uint32_t len1 = (bits1 + 7) / 8;
    const uint32_t len2 = (bits2 + 7) / 8;
    const uint32_t total = len1 + len2 + 8;
    auto* const scratch = static_cast<uint8_t*>(xmalloc(total));
    mp_to_bytes_be(scratch, len1, v1);
    mp_to_bytes_be(scratch + len1, len2, v2);
    for (uint32_t i = 0; i < 8; i++)
        scratch[len1 + len2 + i] = src8[i];

    MD5Context md5;
    md5_init(&md5);
    md5_update(&md5, scratch, total);
    md5_final(dest, &md5);
    secure_wipe(scratch, total);
    xfree(scratch);
}

void buffer_put_private_values(Buffer* buffer, const RSAPrivateKey& key)
{
    buffer_put_mpz(buffer, key.d);
    buffer_put_mpz(buffer, key.u);
    buffer_put_mpz(buffer, key.p);
    buffer_put_mpz(buffer, key.q);
}

void buffer_get_private_values(Buffer* buffer, RSAPrivateKey* key)
{
    mpz_init(key->d);
    buffer_get_mpz(buffer, key->d);
    mpz_init(key->u);
    buffer_get_mpz(buffer, key->u);
    mpz_init(key->p);
    buffer_get_mpz(buffer, key->p);
    mpz_init(key->q);
    buffer_get_mpz(buffer, key->q);
}
