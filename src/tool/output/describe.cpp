// see describe.h
#include "tool/output/describe.h"

#include <gmp.h>

#include <cstdio>

namespace {

void append_decimal(std::string* text, const mpz_t value)
{
    const size_t start = text->size();
    // mpz_sizeinbase may count one digit too many; the NUL shows where it ends.
    text->resize(start + mpz_sizeinbase(value, 10) + 1);
    mpz_get_str(text->data() + start, 10, value);
    text->resize(start + std::char_traits<char>::length(text->data() + start));
}

}  // namespace

std::string describe_public_line(const RSAPublicKey& key, const char* comment)
{
    std::string line = std::to_string(static_cast<int>(key.bits)) + " ";
    append_decimal(&line, key.e);
    line += " ";
    append_decimal(&line, key.n);
    line += " ";
    line += comment;
    line += "\n";
    return line;
}

int describe_fingerprint(const RSAPublicKey& key, Fingerprint* fingerprint, StdkeyError* error)
{
    fingerprint->modulus_bits = mpz_sgn(key.n) == 0 ? 0 : mpz_sizeinbase(key.n, 2);
    return stdkey_fingerprint(key.n, key.e, fingerprint->digest, error);
}

std::string fingerprint_hex(const Fingerprint& fingerprint)
{
    std::string hex;
    char pair[3];
    for (const uint8_t byte : fingerprint.digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

std::string fingerprint_base64(const Fingerprint& fingerprint)
{
    return stdkey_base64(fingerprint.digest);
}

std::string fingerprint_line(const Fingerprint& fingerprint, const std::string& label)
{
    return std::to_string(fingerprint.modulus_bits) + " sha256:" + fingerprint_hex(fingerprint) + " " + label +
           "\n";
}
