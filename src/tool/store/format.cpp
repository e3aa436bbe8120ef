// see format.h
#include "tool/store/format.h"

#include <cstdio>

#include "tool/startup.h"

// What this file tells its user.
constexpr char WARN_CLASSIC_FORMAT[] =
    "warning: the classic key file format is weak against offline guessing: one who has the file can try "
    "millions of passphrases a second\n";
constexpr char WARN_LOW_COST[] =
    "warning: a key derivation cost of %u (below %u) makes the key file easy to guess at offline\n";
constexpr char MSG_SEAL_FAILED[] = "Could not seal the key file: libcrypto failed (out of memory?).\n";

namespace {

uint32_t cost_asked(const Invocation& invocation)
{
    return invocation.kdf_cost != 0 ? invocation.kdf_cost : SEALED_DEFAULT_PARAMS.log2_n;
}

KeyFileFormat sealed_at(uint32_t log2_n)
{
    KeyFileFormat format{true, SEALED_DEFAULT_PARAMS};
    bool weak = false;
    // The option's value was checked when it was read.
    (void)sealed_params_for_cost(log2_n, &format.params, &weak);
    return format;
}

}  // namespace

KeyFileFormat store_format(const Invocation& invocation)
{
    return invocation.classic_format ? KEYFILE_CLASSIC : sealed_at(cost_asked(invocation));
}

KeyFileFormat store_format_kept(const Invocation& invocation, std::span<const uint8_t> file)
{
    SealedParams params{};
    if (invocation.classic_format || !keyfile_sealed_params(file, &params))
        return store_format(invocation);
    if (invocation.kdf_cost != 0)
        return sealed_at(invocation.kdf_cost);
    return KeyFileFormat{true, params};
}

void store_warn_format(const Invocation& invocation)
{
    std::fflush(stdout);  // the warning stands after what was already said
    if (invocation.classic_format)
        std::fputs(WARN_CLASSIC_FORMAT, stderr);
    else if (cost_asked(invocation) < SEALED_LOG2_N_FLOOR)
        std::fprintf(stderr, WARN_LOW_COST, cost_asked(invocation), SEALED_LOG2_N_FLOOR);
}

int store_encode(const Console& console, const char* passphrase, const RSAPrivateKey& key, const char* comment,
                 RandomState* state, const KeyFileFormat& format, Buffer* image)
{
    switch (keyfile_encode_private(passphrase, &key, comment, state, image, format)) {
    case SealedResult::ok:
        return 1;
    case SealedResult::no_libcrypto:
        (void)require_libcrypto();  // says why it cannot be loaded
        return 0;
    default:
        say(console, MSG_SEAL_FAILED);
        return 0;
    }
}
