// What one guess of a passphrase costs an attacker who holds a key file, on
// one core: derive the key from the guess and test it, the way a cracker
// would, against the file the tool has always written (MD5 of the
// passphrase keying IDEA, told right by the check bytes of the first
// block) and against the sealed part at a few scrypt costs (the tag tells
// right). Guesses per second are the inverse of the time per iteration.
// Run pinned to one core, e.g. taskset -c 2 build/bench/guess_bench
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <string>
#include <vector>

#include "crypto/cipher.h"
#include "keyfile/buffer.h"
#include "keyfile/sealed.h"

namespace {

std::string guess(int64_t i)
{
    return "wrong guess " + std::to_string(i);
}

void BM_GuessClassic(benchmark::State& state)
{
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};  // the file's first encrypted block
    uint8_t plain[8];
    int64_t i = 0;
    int64_t hits = 0;
    for (auto _ : state) {
        CipherContext context;
        const std::string g = guess(i++);
        cipher_set_passphrase_key(&context, CIPHER_IDEA, g.c_str(), 0);
        cipher_decrypt(&context, plain, block, sizeof block);
        hits += plain[0] == plain[2] && plain[1] == plain[3];
    }
    benchmark::DoNotOptimize(hits);
    state.counters["guesses/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GuessClassic);

void BM_GuessSealed(benchmark::State& state)
{
    // Any clear part will do: it is only authenticated.
    ScopedBuffer image;
    const std::vector<uint8_t> clear(200, 0x5a);
    buffer_append(image.get(), clear.data(), static_cast<uint32_t>(clear.size()));
    RSAPrivateKey key{};
    for (mpz_ptr v : {key.d, key.u, key.p, key.q})
        mpz_init_set_str(v, "123456789abcdef123456789abcdef123456789abcdef", 16);
    const SealedParams params{static_cast<uint32_t>(state.range(0)), 8, 1};
    const SealedNonces nonces{};
    if (sealed_seal(image.get(), "the right one", &key, params, nonces) != SealedResult::ok)
        state.SkipWithError("sealing failed");
    for (mpz_ptr v : {key.d, key.u, key.p, key.q})
        mpz_clear(v);
    int64_t i = 0;
    for (auto _ : state) {
        RSAPrivateKey opened{};
        const std::string g = guess(i++);
        if (sealed_open(image.span(), clear.size(), g, &opened) != SealedResult::wrong_passphrase)
            state.SkipWithError("a wrong guess did not come back wrong");
    }
    state.counters["guesses/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GuessSealed)->Arg(14)->Arg(16)->Arg(17)->Arg(18)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
