// see importable.h
#include "keyfile/importable.h"

#include <string_view>

#include "keyfile/bufaux.h"
#include "keyfile/jwk.h"
#include "keyfile/record.h"

namespace {

size_t bits_of(const mpz_t value)
{
    return mpz_sgn(value) == 0 ? 0 : mpz_sizeinbase(value, 2);
}

bool fits_a_field(const mpz_t value)
{
    return bits_of(value) <= BUFAUX_MPZ_MAX_BITS;
}

void set_from_bytes(mpz_ptr value, const std::vector<uint8_t>& bytes)
{
    mpz_import(value, bytes.size(), 1, 1, 1, 0, bytes.data());
}

// The one private RSA key of a JWK text, as stdkey_import_private gives a
// PEM one.
StdkeyImport import_jwk(std::string_view text, RSAPrivateKey* key)
{
    uint32_t private_keys = 0;
    bool other_algorithm = false;
    // The record lives only during the call: its values are taken there.
    bool taken = false;
    jwk_read(text, false, [&](const RecordKey& record) {
        if (record.kind == RecordKind::other_algorithm)
            other_algorithm = true;
        if (record.kind != RecordKind::rsa || !record.has_private || ++private_keys != 1)
            return;
        mpz_inits(key->n, key->e, key->d, key->u, key->p, key->q, nullptr);
        key->bits = 0;
        set_from_bytes(key->n, record.n);
        set_from_bytes(key->e, record.e);
        set_from_bytes(key->d, record.d.bytes);
        set_from_bytes(key->p, record.p.bytes);
        set_from_bytes(key->q, record.q.bytes);
        taken = true;
    });
    if (taken && private_keys == 1)
        return STDKEY_IMPORTED;
    if (taken)
        rsa_clear_private_key(key);
    return private_keys == 0 && other_algorithm ? STDKEY_NOT_RSA : STDKEY_NOT_A_KEY;
}

}  // namespace

StdkeyImport keyfile_import_private(std::span<const uint8_t> bytes, const char* passphrase, RSAPrivateKey* key,
                                    StdkeyError* error)
{
    const StdkeyImport pem = stdkey_import_private(bytes, passphrase, key, error);
    if (pem != STDKEY_NOT_A_KEY)
        return pem;
    const StdkeyImport bundle = stdkey_import_pkcs12(bytes, passphrase, key, error);
    if (bundle != STDKEY_NOT_A_KEY)
        return bundle;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return jwk_looks_like(text) ? import_jwk(text, key) : STDKEY_NOT_A_KEY;
}

ImportCheck keyfile_check_importable(const RSAPrivateKey* key)
{
    const size_t modulus_bits = bits_of(key->n);
    if (modulus_bits < KEYFILE_IMPORT_MIN_MODULUS_BITS || modulus_bits > KEYFILE_IMPORT_MAX_MODULUS_BITS)
        return IMPORT_MODULUS_SIZE;
    // Below n, e also fits a field, as n does.
    if (mpz_cmp(key->e, key->n) >= 0)
        return IMPORT_EXPONENT_TOO_LARGE;
    if (!fits_a_field(key->d) || !fits_a_field(key->p) || !fits_a_field(key->q))
        return IMPORT_VALUE_TOO_LARGE;
    if (bits_of(key->p) < KEYFILE_IMPORT_MIN_PRIME_BITS || bits_of(key->q) < KEYFILE_IMPORT_MIN_PRIME_BITS)
        return IMPORT_PRIME_TOO_SMALL;
    // A prime far below half the modulus is found without factoring n.
    if (!rsa_primes_balanced(key->n, key->p, key->q))
        return IMPORT_UNBALANCED;
    if (mpz_probab_prime_p(key->p, KEYFILE_IMPORT_PRIME_ROUNDS) == 0 ||
        mpz_probab_prime_p(key->q, KEYFILE_IMPORT_PRIME_ROUNDS) == 0)
        return IMPORT_NOT_PRIME;
    return IMPORT_STORABLE;
}
