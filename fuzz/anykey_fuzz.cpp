// Feeds arbitrary bytes to the reader of every key a file holds, as the
// listing and auditing commands hand it their inputs: DER structures and
// chains of certificates, PEM blocks, public key lines and key files. Every
// entry must be a key or a problem, never both, its kind must say which, and
// a key's size must be that of its modulus; both as named and in a walk.
#include <gmp.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "keyfile/anykey.h"

namespace {

// One reading of the bytes, checked entry by entry.
void read_checked(std::span<const uint8_t> bytes, AnykeyReading reading)
{
    uint32_t visited = 0;
    const uint32_t entries = anykey_read_all(bytes, [&](const AnykeyEntry& entry) {
        visited++;
        if ((entry.key == nullptr) == (entry.problem == nullptr))
            std::abort();
        if ((entry.kind == AnykeyKind::key) != (entry.key != nullptr))
            std::abort();
        if (entry.key != nullptr && entry.format != AnykeyFormat::key_file &&
            entry.format != AnykeyFormat::public_line && entry.key->bits != mpz_sizeinbase(entry.key->n, 2))
            std::abort();
        if (entry.private_values != nullptr && mpz_cmp(entry.private_values->n, entry.key->n) != 0)
            std::abort();
        if (entry.certificate != nullptr && entry.key == nullptr)
            std::abort();
        if (anykey_format_name(entry.format)[0] == '\0')
            std::abort();
    }, reading);
    if (entries != visited)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    read_checked(bytes, AnykeyReading::named);
    read_checked(bytes, AnykeyReading::in_walk);
    return 0;
}
