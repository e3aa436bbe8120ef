// Feeds arbitrary bytes to the two readers of keys made elsewhere or kept
// as text: the PEM private key import and the public key line. Only the
// passphrase-less import is fuzzed: with a passphrase, a mutated encrypted
// key can ask for any number of key derivation rounds, and the time that
// takes says nothing about our code.
#include <cstdint>
#include <span>

#include "keyfile/importable.h"
#include "keyfile/publine.h"
#include "keyfile/stdkey.h"
#include "rsa/rsa.h"
#include "support/xmalloc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RSAPrivateKey key;
    StdkeyError error{};
    if (stdkey_import_private(std::span<const uint8_t>(data, size), nullptr, &key, &error) == STDKEY_IMPORTED) {
        // As -i does: only a key that can be stored is completed.
        if (keyfile_check_importable(&key) == IMPORT_STORABLE)
            rsa_complete_private_key(&key);
        rsa_clear_private_key(&key);
    }

    RSAPublicKey public_key;
    char* comment = nullptr;
    if (keyfile_parse_public_line(reinterpret_cast<const char*>(data), size, &public_key, &comment) == 1) {
        rsa_clear_public_key(&public_key);
        xfree(comment);
    }
    return 0;
}
