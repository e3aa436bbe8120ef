// Generates one key of the given size, for timing from the outside by
// bench/keygen_bench.sh. The pool is seeded from the given hex bytes (so that
// two runs can start from the same points) or else from /dev/urandom.
//
//   keygen_driver BITS [SEED_HEX|- [plain] [bound=N] [threads=N] [search] [wiping]]
//
// "plain" turns off the extra filter behind the small-prime sieve and the
// base-2 Fermat routine (mpz_powm runs every Fermat test); bound=N sets its
// largest prime instead of the size's default; threads=N sets the search's
// threads (1: the search on one thread) instead of its own choice. A seed
// of "-" reads /dev/urandom. "search" runs only the two prime searches of
// such a key, from starting points that depend on SEED_HEX alone at every
// size (see fixed_start; a key of more than 7680 bits draws past its pool's
// 960 fixed bytes, and a refill mixes in the clock).
// "wiping" makes GMP allocate through the wiping allocator the tool installs
// at start-up, so its cost can be compared with GMP's own functions.
//
// The time spent in key generation (or the searches) itself, without
// process start-up, is printed on standard error as "keygen_ms WALL CPU":
// wall-clock and processor milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "random/randoms.h"
#include "rsa/prime_search.h"
#include "rsa/rsa.h"
#include "support/wiping_alloc.h"

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool seed_pool(RandomState* state, const char* hex, uint8_t index)
{
    uint8_t noise[65];
    size_t count = 0;
    if (hex != nullptr && std::strcmp(hex, "-") != 0) {
        for (; hex[0] != '\0' && hex[1] != '\0' && count < 64; hex += 2) {
            const int high = hex_value(hex[0]), low = hex_value(hex[1]);
            if (high < 0 || low < 0)
                return false;
            noise[count++] = static_cast<uint8_t>(high * 16 + low);
        }
    } else {
        FILE* device = std::fopen("/dev/urandom", "rb");
        if (device == nullptr)
            return false;
        count = std::fread(noise, 1, 64, device);
        std::fclose(device);
    }
    if (count == 0)
        return false;
    noise[count++] = index;
    random_clear(state);
    random_add_noise(state, noise, static_cast<uint32_t>(count));
    random_stir(state);
    return true;
}

struct Arguments {
    uint32_t bits = 0;
    const char* seed = nullptr;
    bool search_only = false;
    bool wiping = false;
    PrimeSearchOptions options;
};

bool parse(int argc, char** argv, Arguments* args)
{
    if (argc < 2)
        return false;
    args->bits = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    if (argc >= 3)
        args->seed = argv[2];
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "plain") == 0) {
            args->options.extra_filter = false;
            args->options.base2_fermat = false;
        }
        else if (std::strncmp(argv[i], "bound=", 6) == 0)
            args->options.extra_bound = static_cast<uint32_t>(std::strtoul(argv[i] + 6, nullptr, 10));
        else if (std::strncmp(argv[i], "threads=", 8) == 0)
            args->options.threads = static_cast<uint32_t>(std::strtoul(argv[i] + 8, nullptr, 10));
        else if (std::strcmp(argv[i], "search") == 0)
            args->search_only = true;
        else if (std::strcmp(argv[i], "wiping") == 0)
            args->wiping = true;
        else
            return false;
    }
    return args->bits >= 4;
}

// A search's starting point that depends on the seed alone, at every size:
// its bits come in pieces of at most PIECE_BITS, each drawn from a pool of
// its own (seed, search and piece), since one pool's fixed bytes run out at
// 960 and a refill mixes in the clock. A start of up to PIECE_BITS is what
// the key's own draw from the search's pool would give.
bool fixed_start(mpz_t start, RandomState* state, const char* seed, uint8_t search, uint32_t bits)
{
    constexpr uint32_t PIECE_BITS = 4096;
    mpz_t piece;
    mpz_init(piece);
    mpz_set_ui(start, 0);
    bool seeded = true;
    for (uint32_t done = 0, k = 0; done < bits && seeded; done += PIECE_BITS, ++k) {
        const uint32_t now = bits - done < PIECE_BITS ? bits - done : PIECE_BITS;
        seeded = seed_pool(state, seed, static_cast<uint8_t>(search + 2 * k));
        rsa_random_bits(piece, state, now);
        mpz_mul_2exp(start, start, now);
        mpz_add(start, start, piece);
    }
    mpz_clear(piece);
    mpz_setbit(start, bits - 1);
    mpz_setbit(start, 0);
    return seeded;
}

bool run(const Arguments& args, RandomState* state)
{
    if (args.search_only) {
        mpz_t prime, start;
        mpz_init(prime);
        mpz_init(start);
        const uint32_t sizes[2] = {args.bits / 2, args.bits - args.bits / 2};
        bool seeded = true;
        for (uint8_t i = 0; i < 2 && seeded; ++i) {
            seeded = fixed_start(start, state, args.seed, i, sizes[i]);
            int32_t distance = 0;
            if (seeded)
                rsa_search_prime(prime, start, sizes[i], args.options, &distance);
        }
        mpz_clear(start);
        mpz_clear(prime);
        return seeded;
    }
    if (!seed_pool(state, args.seed, 0))
        return false;
    RSAPrivateKey private_key;
    RSAPublicKey public_key;
    rsa_generate_key_with(&private_key, &public_key, state, args.bits, args.options);
    rsa_clear_private_key(&private_key);
    rsa_clear_public_key(&public_key);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (!parse(argc, argv, &args)) {
        std::fprintf(stderr,
                     "usage: keygen_driver BITS [SEED_HEX|- [plain] [bound=N] [threads=N] [search] [wiping]]\n");
        return 2;
    }
    if (args.wiping)
        mp_set_memory_functions(wiping_allocate, wiping_reallocate, wiping_release);
    static RandomState state;
    const auto started = std::chrono::steady_clock::now();
    const std::clock_t cpu_started = std::clock();
    if (!run(args, &state)) {
        std::fprintf(stderr, "keygen_driver: bad seed\n");
        return 2;
    }
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - started;
    const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_started) / CLOCKS_PER_SEC;
    random_clear(&state);
    std::fprintf(stderr, "keygen_ms %.3f %.3f\n", spent.count(), cpu_ms);
    return 0;
}
