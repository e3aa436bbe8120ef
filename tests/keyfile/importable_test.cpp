// Which imported keys may become key files: two primes of at least 64 bits
// and 40 % of the modulus's bits each, values that fit the file's fields, a
// modulus of a size the tool makes.
#include <gtest/gtest.h>

#include <gmp.h>

#include <functional>
#include <string>

#include "common/carmichael.h"
#include "keyfile/importable.h"
#include "keyfile/stdkey.h"
#include "keyfile_fixture.h"

namespace {

// A record of the five values an import gives (u and bits unset).
class ImportedKey {
public:
    ImportedKey() { mpz_inits(key_.n, key_.e, key_.d, key_.u, key_.p, key_.q, nullptr); }
    ~ImportedKey() { rsa_clear_private_key(&key_); }
    ImportedKey(const ImportedKey&) = delete;
    ImportedKey& operator=(const ImportedKey&) = delete;
    RSAPrivateKey* get() { return &key_; }

private:
    RSAPrivateKey key_{};
};

// value = the first prime above 2^bits + offset.
void prime_above(mpz_t value, unsigned long bits, unsigned long offset = 0)
{
    mpz_set_ui(value, 0);
    mpz_setbit(value, bits);
    mpz_add_ui(value, value, offset);
    mpz_nextprime(value, value);
}

// value = a prime of exactly bits bits with its top two bits set, so that
// the product of two such has exactly the sum of their bits.
void top_prime(mpz_t value, unsigned long bits)
{
    mpz_set_ui(value, 3);
    mpz_mul_2exp(value, value, bits - 2);
    mpz_nextprime(value, value);
}

// n = p q, e = 65537, d = 1: the values need not agree for these checks.
void set_from_primes(RSAPrivateKey* key)
{
    mpz_mul(key->n, key->p, key->q);
    mpz_set_ui(key->e, 65537);
    mpz_set_ui(key->d, 1);
}

struct ImportCase {
    const char* name;
    std::function<void(RSAPrivateKey*)> make;
    ImportCheck check;
};

void PrintTo(const ImportCase& c, std::ostream* os)
{
    *os << c.name;
}

const ImportCase CASES[] = {
    {"sound_key",
     [](RSAPrivateKey* k) {
         const VectorKey vector;
         mpz_set(k->p, vector.key.p);
         mpz_set(k->q, vector.key.q);
         mpz_set(k->n, vector.key.n);
         mpz_set(k->e, vector.key.e);
         mpz_set(k->d, vector.key.d);
     },
     IMPORT_STORABLE},
    {"primes_in_either_order",
     [](RSAPrivateKey* k) {
         prime_above(k->p, 300);
         prime_above(k->q, 260);
         set_from_primes(k);
     },
     IMPORT_STORABLE},
    {"p_is_3",
     [](RSAPrivateKey* k) {
         mpz_set_ui(k->p, 3);
         prime_above(k->q, 600);
         set_from_primes(k);
     },
     IMPORT_PRIME_TOO_SMALL},
    {"p_of_63_bits",
     [](RSAPrivateKey* k) {
         prime_above(k->p, 62);
         prime_above(k->q, 600);
         set_from_primes(k);
     },
     IMPORT_PRIME_TOO_SMALL},
    // 64 bits pass the floor, but beside a 601-bit q such a prime is far
    // below 40 % of n.
    {"p_of_64_bits_beside_601",
     [](RSAPrivateKey* k) {
         prime_above(k->p, 63);
         prime_above(k->q, 600);
         set_from_primes(k);
     },
     IMPORT_UNBALANCED},
    {"p_of_700_bits_in_2048",
     [](RSAPrivateKey* k) {
         top_prime(k->p, 700);
         top_prime(k->q, 1348);
         set_from_primes(k);
         ASSERT_EQ(mpz_sizeinbase(k->n, 2), 2048u);
     },
     IMPORT_UNBALANCED},
    // The boundary: 40 % of 2050 bits is 820, taken; 819 is not.
    {"p_of_exactly_40_percent",
     [](RSAPrivateKey* k) {
         top_prime(k->p, 820);
         top_prime(k->q, 1230);
         set_from_primes(k);
         ASSERT_EQ(mpz_sizeinbase(k->n, 2), 2050u);
     },
     IMPORT_STORABLE},
    {"p_one_bit_below_40_percent",
     [](RSAPrivateKey* k) {
         top_prime(k->p, 819);
         top_prime(k->q, 1231);
         set_from_primes(k);
         ASSERT_EQ(mpz_sizeinbase(k->n, 2), 2050u);
     },
     IMPORT_UNBALANCED},
    // The larger prime is held to the same share: the order does not matter.
    {"q_the_small_one",
     [](RSAPrivateKey* k) {
         top_prime(k->p, 1231);
         top_prime(k->q, 819);
         set_from_primes(k);
     },
     IMPORT_UNBALANCED},
    {"p_a_carmichael_number",
     [](RSAPrivateKey* k) {
         carmichael(k->p);
         prime_above(k->q, 300);
         set_from_primes(k);
     },
     IMPORT_NOT_PRIME},
    {"q_two_primes",
     [](RSAPrivateKey* k) {
         mpz_t other;
         mpz_init(other);
         prime_above(k->q, 150);
         prime_above(other, 150, 1000);
         mpz_mul(k->q, k->q, other);
         mpz_clear(other);
         prime_above(k->p, 300);
         set_from_primes(k);
     },
     IMPORT_NOT_PRIME},
    // What the field encoding cannot hold aborted the old tool when saving.
    {"e_of_160000_bits",
     [](RSAPrivateKey* k) {
         prime_above(k->p, 300);
         prime_above(k->q, 301);
         set_from_primes(k);
         mpz_set_ui(k->e, 0);
         mpz_setbit(k->e, 159999);
         mpz_add_ui(k->e, k->e, 1);
     },
     IMPORT_EXPONENT_TOO_LARGE},
    {"e_equal_to_n",
     [](RSAPrivateKey* k) {
         prime_above(k->p, 300);
         prime_above(k->q, 301);
         set_from_primes(k);
         mpz_set(k->e, k->n);
     },
     IMPORT_EXPONENT_TOO_LARGE},
    {"d_beyond_a_field",
     [](RSAPrivateKey* k) {
         prime_above(k->p, 300);
         prime_above(k->q, 301);
         set_from_primes(k);
         mpz_setbit(k->d, 65535);  // 65536 bits
     },
     IMPORT_VALUE_TOO_LARGE},
    {"p_beyond_a_field",
     [](RSAPrivateKey* k) {
         prime_above(k->q, 301);
         mpz_set_ui(k->n, 0);
         mpz_setbit(k->n, 1000);
         mpz_set_ui(k->e, 65537);
         mpz_set_ui(k->d, 1);
         mpz_set_ui(k->p, 0);
         mpz_setbit(k->p, 70000);
     },
     IMPORT_VALUE_TOO_LARGE},
    // A key made with -b 512 may have a modulus of 511 bits.
    {"modulus_of_511_bits",
     [](RSAPrivateKey* k) {
         prime_above(k->p, 255);
         prime_above(k->q, 255, 1ul << 30);
         set_from_primes(k);
         ASSERT_EQ(mpz_sizeinbase(k->n, 2), 511u);
     },
     IMPORT_STORABLE},
    {"modulus_of_510_bits",
     [](RSAPrivateKey* k) {
         prime_above(k->p, 254);
         prime_above(k->q, 255);
         set_from_primes(k);
         ASSERT_EQ(mpz_sizeinbase(k->n, 2), 510u);
     },
     IMPORT_MODULUS_SIZE},
    {"modulus_of_32769_bits",
     [](RSAPrivateKey* k) {
         prime_above(k->p, 300);
         prime_above(k->q, 301);
         set_from_primes(k);
         mpz_set_ui(k->n, 0);
         mpz_setbit(k->n, 32768);
     },
     IMPORT_MODULUS_SIZE},
    {"zero_modulus", [](RSAPrivateKey*) {}, IMPORT_MODULUS_SIZE},
};

class ImportedValues : public testing::TestWithParam<ImportCase> {};

TEST_P(ImportedValues, AreStoredOnlyWhenTheyAreTwoBalancedPrimesThatFitTheFile)
{
    ImportedKey key;
    GetParam().make(key.get());
    EXPECT_EQ(keyfile_check_importable(key.get()), GetParam().check);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportedValues, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<ImportCase>& info) { return std::string(info.param.name); });

// The Carmichael row means what it says: the number has at least 64 bits
// and fools the Fermat test that a plain check would make.
TEST(ImportedKeys, TheCarmichaelNumberPassesFermatToBase2)
{
    mpz_t n, power, two;
    mpz_inits(n, power, nullptr);
    mpz_init_set_ui(two, 2);
    carmichael(n);
    EXPECT_GE(mpz_sizeinbase(n, 2), KEYFILE_IMPORT_MIN_PRIME_BITS);
    mpz_sub_ui(power, n, 1);
    mpz_powm(power, two, power, n);
    EXPECT_EQ(mpz_cmp_ui(power, 1), 0);
    mpz_clears(n, power, two, nullptr);
}

// A key the tool makes with -b 512 whose modulus has 511 bits goes out as
// PKCS#8 and comes back in as a key that can be stored.
TEST(ImportedKeys, A512BitKeyOfTheToolComesBackThroughPkcs8)
{
    RSAPrivateKey made;
    RSAPublicKey made_public;
    bool found = false;
    for (uint8_t seed = 1; !found && seed < 64; seed++) {
        RandomState pool{};
        for (uint32_t i = 0; i < RANDOM_STATE_BYTES; i++)
            pool.pool_bytes[i] = static_cast<uint8_t>(i * seed + seed);
        random_stir(&pool);
        testing::internal::CaptureStdout();
        rsa_generate_key(&made, &made_public, &pool, 512);
        testing::internal::GetCapturedStdout();
        found = mpz_sizeinbase(made.n, 2) == 511;
        rsa_clear_public_key(&made_public);
        if (!found)
            rsa_clear_private_key(&made);
    }
    ASSERT_TRUE(found) << "no 511-bit modulus among the seeds";

    Buffer pem;
    buffer_init(&pem);
    StdkeyError error{};
    ASSERT_EQ(stdkey_private_pkcs8(&made, "", &pem, &error), 1) << error.text;
    RSAPrivateKey imported;
    ASSERT_EQ(stdkey_import_private({buffer_data(&pem), buffer_length(&pem)}, nullptr, &imported, &error),
              STDKEY_IMPORTED);
    EXPECT_EQ(keyfile_check_importable(&imported), IMPORT_STORABLE);
    EXPECT_EQ(rsa_complete_private_key(&imported), 1);
    imported.bits = made.bits;
    EXPECT_TRUE(same_private_key(imported, made));
    rsa_clear_private_key(&imported);
    rsa_clear_private_key(&made);
    buffer_free(&pem);
}

}  // namespace
