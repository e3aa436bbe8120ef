// Generates one key of the given size, for timing from the outside by
// bench/keygen_bench.sh. The pool is seeded from the given hex bytes (so that
// two runs can start from the same points) or else from /dev/urandom.
//
//   keygen_driver BITS [SEED_HEX [plain | bound=N]]
//
// "plain" turns off the extra filter behind the small-prime sieve; bound=N
// sets its largest prime instead of the size's default. A seed of "-" reads
// /dev/urandom. The time spent in key generation itself (without process
// start-up, which costs tens of milliseconds on a loaded machine) is printed
// on standard error as "keygen_ms WALL CPU": wall-clock and processor time.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>

#include "random/randoms.h"
#include "rsa/prime_search.h"
#include "rsa/rsa.h"

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool seed_pool(RandomState* state, const char* hex)
{
    uint8_t noise[64];
    size_t count = 0;
    if (hex != nullptr && std::strcmp(hex, "-") != 0) {
        for (; hex[0] != '\0' && hex[1] != '\0' && count < sizeof noise; hex += 2) {
            const int high = hex_value(hex[0]), low = hex_value(hex[1]);
            if (high < 0 || low < 0)
                return false;
            noise[count++] = static_cast<uint8_t>(high * 16 + low);
        }
    } else {
        FILE* device = std::fopen("/dev/urandom", "rb");
        if (device == nullptr)
            return false;
        count = std::fread(noise, 1, sizeof noise, device);
        std::fclose(device);
    }
    if (count == 0)
        return false;
    random_add_noise(state, noise, static_cast<uint32_t>(count));
    random_stir(state);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: keygen_driver BITS [SEED_HEX [plain | bound=N]]\n");
        return 2;
    }
    const uint32_t bits = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    static RandomState state;
    if (bits < 2 || !seed_pool(&state, argc >= 3 ? argv[2] : nullptr)) {
        std::fprintf(stderr, "keygen_driver: bad size or seed\n");
        return 2;
    }
    PrimeSearchOptions options;
    if (argc == 4 && std::strcmp(argv[3], "plain") == 0)
        options.extra_filter = false;
    else if (argc == 4 && std::strncmp(argv[3], "bound=", 6) == 0)
        options.extra_bound = static_cast<uint32_t>(std::strtoul(argv[3] + 6, nullptr, 10));
    RSAPrivateKey private_key;
    RSAPublicKey public_key;
    const auto started = std::chrono::steady_clock::now();
    const std::clock_t cpu_started = std::clock();
    rsa_generate_key_with(&private_key, &public_key, &state, bits, options);
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - started;
    const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_started) / CLOCKS_PER_SEC;
    rsa_clear_private_key(&private_key);
    rsa_clear_public_key(&public_key);
    random_clear(&state);
    std::fprintf(stderr, "keygen_ms %.3f %.3f\n", spent.count(), cpu_ms);
    return 0;
}
