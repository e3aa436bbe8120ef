// see libcrypto_loader.h
#include "keyfile/libcrypto_loader.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>
#include <openssl/opensslv.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>

#include "support/lazy_library.h"

// The soname must be the one whose functions these headers declare.
static_assert(OPENSSL_VERSION_MAJOR == 3);

// Every libcrypto function called on this floor, one line each: its name and
// its parameter types as the header declares them. A macro of the headers
// counts as the function it expands to (OPENSSL_clear_free is
// CRYPTO_clear_free, BIO_get_mem_data is BIO_ctrl, BN_num_bytes is
// BN_num_bits, ASN1_ITEM_rptr(X) is X_it, OPENSSL_free is CRYPTO_free).
#define LIBCRYPTO_FUNCTIONS(F)                                                                              \
    F(ASN1_INTEGER_get_int64, int64_t*, const ASN1_INTEGER*)                                                \
    F(ASN1_INTEGER_to_BN, const ASN1_INTEGER*, BIGNUM*)                                                     \
    F(ASN1_TIME_to_tm, const ASN1_TIME*, struct tm*)                                                        \
    F(ASN1_get_object, const unsigned char**, long*, int*, int*, long)                                      \
    F(ASN1_STRING_get0_data, const ASN1_STRING*)                                                            \
    F(ASN1_STRING_length, const ASN1_STRING*)                                                               \
    F(ASN1_STRING_type, const ASN1_STRING*)                                                                 \
    F(ASN1_TYPE_free, ASN1_TYPE*)                                                                           \
    F(ASN1_TYPE_get, const ASN1_TYPE*)                                                                      \
    F(ASN1_TYPE_unpack_sequence, const ASN1_ITEM*, const ASN1_TYPE*)                                        \
    F(d2i_ASN1_SEQUENCE_ANY, ASN1_SEQUENCE_ANY**, const unsigned char**, long)                              \
    F(BIO_ctrl, BIO*, int, long, void*)                                                                     \
    F(BIO_free_all, BIO*)                                                                                   \
    F(BIO_new, const BIO_METHOD*)                                                                           \
    F(BIO_new_mem_buf, const void*, int)                                                                    \
    F(BIO_s_mem)                                                                                            \
    F(BN_bin2bn, const unsigned char*, int, BIGNUM*)                                                        \
    F(BN_bn2hex, const BIGNUM*)                                                                             \
    F(BN_bn2bin, const BIGNUM*, unsigned char*)                                                             \
    F(BN_clear_free, BIGNUM*)                                                                               \
    F(BN_num_bits, const BIGNUM*)                                                                           \
    F(BN_secure_new)                                                                                        \
    F(CMS_ContentInfo_free, CMS_ContentInfo*)                                                               \
    F(CMS_get1_certs, CMS_ContentInfo*)                                                                     \
    F(CRYPTO_clear_free, void*, size_t, const char*, int)                                                   \
    F(CRYPTO_free, void*, const char*, int)                                                                 \
    F(ERR_clear_error)                                                                                      \
    F(ERR_get_error)                                                                                        \
    F(ERR_peek_last_error)                                                                                  \
    F(ERR_reason_error_string, unsigned long)                                                               \
    F(EVP_CIPHER_CTX_ctrl, EVP_CIPHER_CTX*, int, int, void*)                                                \
    F(EVP_CIPHER_CTX_free, EVP_CIPHER_CTX*)                                                                 \
    F(EVP_CIPHER_CTX_new)                                                                                   \
    F(EVP_DecryptFinal_ex, EVP_CIPHER_CTX*, unsigned char*, int*)                                           \
    F(EVP_DecryptInit_ex, EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*,                \
      const unsigned char*)                                                                                 \
    F(EVP_DecryptUpdate, EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int)                  \
    F(EVP_Digest, const void*, size_t, unsigned char*, unsigned int*, const EVP_MD*, ENGINE*)               \
    F(EVP_DecodeBlock, unsigned char*, const unsigned char*, int)                                           \
    F(EVP_EncodeBlock, unsigned char*, const unsigned char*, int)                                           \
    F(EVP_EncryptFinal_ex, EVP_CIPHER_CTX*, unsigned char*, int*)                                           \
    F(EVP_EncryptInit_ex, EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*,                \
      const unsigned char*)                                                                                 \
    F(EVP_EncryptUpdate, EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int)                  \
    F(EVP_KDF_CTX_free, EVP_KDF_CTX*)                                                                       \
    F(EVP_KDF_CTX_new, EVP_KDF*)                                                                            \
    F(EVP_KDF_derive, EVP_KDF_CTX*, unsigned char*, size_t, const OSSL_PARAM*)                              \
    F(EVP_KDF_fetch, OSSL_LIB_CTX*, const char*, const char*)                                               \
    F(EVP_KDF_free, EVP_KDF*)                                                                               \
    F(EVP_PKEY2PKCS8, const EVP_PKEY*)                                                                      \
    F(EVP_PKCS82PKEY, const PKCS8_PRIV_KEY_INFO*)                                                           \
    F(EVP_PKEY_CTX_free, EVP_PKEY_CTX*)                                                                     \
    F(EVP_PKEY_CTX_new_from_name, OSSL_LIB_CTX*, const char*, const char*)                                  \
    F(EVP_PKEY_free, EVP_PKEY*)                                                                             \
    F(EVP_PKEY_fromdata, EVP_PKEY_CTX*, EVP_PKEY**, int, OSSL_PARAM*)                                       \
    F(EVP_PKEY_fromdata_init, EVP_PKEY_CTX*)                                                                \
    F(EVP_PKEY_get_bn_param, const EVP_PKEY*, const char*, BIGNUM**)                                        \
    F(EVP_PKEY_get_int_param, const EVP_PKEY*, const char*, int*)                                           \
    F(EVP_PKEY_get_utf8_string_param, const EVP_PKEY*, const char*, char*, size_t, size_t*)                 \
    F(EVP_PKEY_is_a, const EVP_PKEY*, const char*)                                                          \
    F(EVP_PKEY_up_ref, EVP_PKEY*)                                                                           \
    F(EVP_aes_256_cbc)                                                                                      \
    F(EVP_aes_256_gcm)                                                                                      \
    F(EVP_sha1)                                                                                             \
    F(EVP_sha256)                                                                                           \
    F(OBJ_obj2nid, const ASN1_OBJECT*)                                                                      \
    F(OPENSSL_sk_num, const OPENSSL_STACK*)                                                                 \
    F(OPENSSL_sk_pop_free, OPENSSL_STACK*, OPENSSL_sk_freefunc)                                             \
    F(OPENSSL_sk_value, const OPENSSL_STACK*, int)                                                          \
    F(OSSL_DECODER_CTX_free, OSSL_DECODER_CTX*)                                                             \
    F(OSSL_DECODER_CTX_new_for_pkey, EVP_PKEY**, const char*, const char*, const char*, int, OSSL_LIB_CTX*, \
      const char*)                                                                                          \
    F(OSSL_DECODER_CTX_set_passphrase_cb, OSSL_DECODER_CTX*, OSSL_PASSPHRASE_CALLBACK*, void*)              \
    F(OSSL_DECODER_from_data, OSSL_DECODER_CTX*, const unsigned char**, size_t*)                            \
    F(OSSL_ENCODER_CTX_free, OSSL_ENCODER_CTX*)                                                             \
    F(OSSL_ENCODER_CTX_get_num_encoders, OSSL_ENCODER_CTX*)                                                 \
    F(OSSL_ENCODER_CTX_new_for_pkey, const EVP_PKEY*, int, const char*, const char*, const char*)           \
    F(OSSL_ENCODER_to_data, OSSL_ENCODER_CTX*, unsigned char**, size_t*)                                    \
    F(OSSL_PARAM_BLD_free, OSSL_PARAM_BLD*)                                                                 \
    F(OSSL_PARAM_BLD_new)                                                                                   \
    F(OSSL_PARAM_BLD_push_BN, OSSL_PARAM_BLD*, const char*, const BIGNUM*)                                  \
    F(OSSL_PARAM_BLD_to_param, OSSL_PARAM_BLD*)                                                             \
    F(OSSL_PARAM_construct_end)                                                                             \
    F(OSSL_PARAM_construct_octet_string, const char*, void*, size_t)                                        \
    F(OSSL_PARAM_construct_uint32, const char*, uint32_t*)                                                  \
    F(OSSL_PARAM_construct_uint64, const char*, uint64_t*)                                                  \
    F(OSSL_PARAM_free, OSSL_PARAM*)                                                                         \
    F(PBE2PARAM_free, PBE2PARAM*)                                                                           \
    F(PBE2PARAM_it)                                                                                         \
    F(PBEPARAM_free, PBEPARAM*)                                                                             \
    F(PBEPARAM_it)                                                                                          \
    F(PBKDF2PARAM_free, PBKDF2PARAM*)                                                                       \
    F(PBKDF2PARAM_it)                                                                                       \
    F(PEM_read_bio_PKCS8, BIO*, X509_SIG**, pem_password_cb*, void*)                                        \
    F(PEM_get_EVP_CIPHER_INFO, char*, EVP_CIPHER_INFO*)                                                     \
    F(PEM_read_bio_ex, BIO*, char**, char**, unsigned char**, long*, unsigned int)                          \
    F(PEM_write_bio_PKCS8, BIO*, const X509_SIG*)                                                           \
    F(PKCS5_pbe2_set_iv_ex, const EVP_CIPHER*, int, unsigned char*, int, unsigned char*, int, OSSL_LIB_CTX*) \
    F(PKCS12_free, PKCS12*)                                                                                 \
    F(PKCS12_mac_present, const PKCS12*)                                                                    \
    F(PKCS12_parse, PKCS12*, const char*, EVP_PKEY**, X509**, STACK_OF(X509)**)                             \
    F(PKCS12_verify_mac, PKCS12*, const char*, int)                                                         \
    F(PKCS7_free, PKCS7*)                                                                                   \
    F(PKCS8_PRIV_KEY_INFO_free, PKCS8_PRIV_KEY_INFO*)                                                       \
    F(PKCS8_pkey_get0, const ASN1_OBJECT**, const unsigned char**, int*, const X509_ALGOR**,                \
      const PKCS8_PRIV_KEY_INFO*)                                                                           \
    F(PKCS8_set0_pbe_ex, const char*, int, PKCS8_PRIV_KEY_INFO*, X509_ALGOR*, OSSL_LIB_CTX*, const char*)   \
    F(X509_PUBKEY_free, X509_PUBKEY*)                                                                       \
    F(X509_PUBKEY_get, const X509_PUBKEY*)                                                                  \
    F(X509_PUBKEY_get0_param, ASN1_OBJECT**, const unsigned char**, int*, X509_ALGOR**, const X509_PUBKEY*) \
    F(X509_NAME_print_ex, BIO*, const X509_NAME*, int, unsigned long)                                       \
    F(X509_REQ_free, X509_REQ*)                                                                             \
    F(X509_REQ_get_X509_PUBKEY, X509_REQ*)                                                                  \
    F(X509_REQ_get_subject_name, const X509_REQ*)                                                           \
    F(X509_ALGOR_free, X509_ALGOR*)                                                                         \
    F(X509_SIG_free, X509_SIG*)                                                                             \
    F(X509_SIG_get0, const X509_SIG*, const X509_ALGOR**, const ASN1_OCTET_STRING**)                        \
    F(d2i_PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO**, const unsigned char**, long)                          \
    F(d2i_CMS_ContentInfo, CMS_ContentInfo**, const unsigned char**, long)                                  \
    F(d2i_PKCS12, PKCS12**, const unsigned char**, long)                                                    \
    F(d2i_PKCS7, PKCS7**, const unsigned char**, long)                                                      \
    F(d2i_X509, X509**, const unsigned char**, long)                                                        \
    F(d2i_X509_AUX, X509**, const unsigned char**, long)                                                    \
    F(d2i_X509_REQ, X509_REQ**, const unsigned char**, long)                                                \
    F(d2i_X509_PUBKEY, X509_PUBKEY**, const unsigned char**, long)                                          \
    F(d2i_X509_SIG, X509_SIG**, const unsigned char**, long)                                                \
    F(X509_free, X509*)                                                                                     \
    F(X509_get0_notAfter, const X509*)                                                                      \
    F(X509_get0_serialNumber, const X509*)                                                                  \
    F(X509_get_X509_PUBKEY, const X509*)                                                                    \
    F(X509_get_issuer_name, const X509*)                                                                    \
    F(X509_get_subject_name, const X509*)                                                                   \
    F(i2d_X509, const X509*, unsigned char**)                                                               \
    F(X509_get0_pubkey, const X509*)                                                                        \
    F(EVP_MD_CTX_new)                                                                                       \
    F(EVP_MD_CTX_free, EVP_MD_CTX*)                                                                         \
    F(EVP_DigestInit_ex, EVP_MD_CTX*, const EVP_MD*, ENGINE*)                                               \
    F(EVP_DigestUpdate, EVP_MD_CTX*, const void*, size_t)                                                   \
    F(EVP_DigestFinal_ex, EVP_MD_CTX*, unsigned char*, unsigned int*)                                      \
    F(PKCS12_get0_mac, const ASN1_OCTET_STRING**, const X509_ALGOR**, const ASN1_OCTET_STRING**,            \
      const ASN1_INTEGER**, const PKCS12*)                                                                  \
    F(PKCS12_unpack_authsafes, const PKCS12*)                                                               \
    F(PKCS12_unpack_p7data, PKCS7*)                                                                         \
    F(PKCS12_unpack_p7encdata, PKCS7*, const char*, int)                                                    \
    F(PKCS12_SAFEBAG_free, PKCS12_SAFEBAG*)                                                                 \
    F(PKCS12_SAFEBAG_get_nid, const PKCS12_SAFEBAG*)                                                        \
    F(PKCS12_SAFEBAG_get0_pkcs8, const PKCS12_SAFEBAG*)                                                     \
    F(PKCS12_SAFEBAG_get0_safes, const PKCS12_SAFEBAG*)

namespace {

#define LIBCRYPTO_NAME(name, ...) #name,
constexpr std::array LIBCRYPTO_NAMES = {LIBCRYPTO_FUNCTIONS(LIBCRYPTO_NAME)};

#define LIBCRYPTO_SLOT(name, ...) SLOT_##name,
enum LibcryptoSlot : size_t { LIBCRYPTO_FUNCTIONS(LIBCRYPTO_SLOT) };

// Opened by the first caller and kept for the rest of the run: the one
// place that remembers whether libcrypto is loaded.
const LazyLibrary<LIBCRYPTO_NAMES.size()>& libcrypto()
{
    static const LazyLibrary<LIBCRYPTO_NAMES.size()> library = lazy_library_load(LIBCRYPTO_SONAME, LIBCRYPTO_NAMES);
    return library;
}

}  // namespace

#define LIBCRYPTO_FORWARD(name, ...) LAZY_FORWARD(libcrypto, SLOT_##name, name __VA_OPT__(, ) __VA_ARGS__)
LIBCRYPTO_FUNCTIONS(LIBCRYPTO_FORWARD)

int libcrypto_loader_open(StdkeyError* error)
{
    const auto& library = libcrypto();
    if (!library.opened)
        std::snprintf(error->text, sizeof error->text, "%s", library.error.text);
    return library.opened;
}
