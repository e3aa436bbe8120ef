// Typed fields in a Buffer: big-endian 32-bit integers, bytes, length-prefixed
// strings and non-negative multiple-precision integers; plus conversions
// between integers and fixed-length big-endian bytes.
#pragma once

#include <gmp.h>

#include <cstdint>

#include "keyfile/buffer.h"
#include "rsa/rsa.h"

inline constexpr uint32_t MAX_STRING_LENGTH = 262144;
// The largest bit count a multiple-precision field holds (16 bits of count).
inline constexpr uint32_t BUFAUX_MPZ_MAX_BITS = 0xffff;

void buffer_put_uint32(Buffer* buffer, uint32_t value);
uint32_t buffer_get_uint32(Buffer* buffer);

// Writes the low 8 bits; reads 0..255.
void buffer_put_byte(Buffer* buffer, int value);
int buffer_get_byte(Buffer* buffer);

void buffer_put_string(Buffer* buffer, const void* data, uint32_t len);

// A new NUL-terminated allocation (xfree) of the content; its length goes to
// *length_ptr when that is not null. Fatal above MAX_STRING_LENGTH:
// "Received packet with bad string length %d".
char* buffer_get_string(Buffer* buffer, uint32_t* length_ptr);

// Bit count as 16 bits, then the magnitude, both big-endian. Scratch copies
// of the value are wiped. A value over BUFAUX_MPZ_MAX_BITS is a program
// error (the caller checks first): "bufaux: assertion failed" and abort.
void buffer_put_mpz(Buffer* buffer, const mpz_t value);
void buffer_get_mpz(Buffer* buffer, mpz_t value);

// The private values of a key file, in their order: d, u, p, q. Getting
// initialises them in key.
void buffer_put_private_values(Buffer* buffer, const RSAPrivateKey& key);
void buffer_get_private_values(Buffer* buffer, RSAPrivateKey* key);

// value as exactly n bytes, most significant first (high bits dropped,
// leading zeros added).
void mp_to_bytes_be(uint8_t* dest, uint32_t n, const mpz_t value);
void mp_from_bytes_be(mpz_t value, const uint8_t* src, uint32_t n);

// MD5 of v1 as (bits1 + 7) / 8 bytes, v2 as (bits2 + 7) / 8 bytes, then the
// 8 source bytes.
void mp_pair_digest(uint8_t dest[16], const uint8_t src8[8], uint32_t bits1, const mpz_t v1, uint32_t bits2,
                    const mpz_t v2);
