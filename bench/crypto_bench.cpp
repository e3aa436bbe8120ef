// Throughput of MD5 and of each cipher through the cipher layer, over 16 KiB
// buffers, from one buffer into another (so "none" is a copy). The context
// is keyed once; each iteration continues the stream.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/md5.h"

namespace {

constexpr uint32_t kBufferBytes = 16 * 1024;

std::vector<uint8_t> sample_buffer()
{
    std::vector<uint8_t> buffer(kBufferBytes);
    for (size_t i = 0; i < buffer.size(); i++)
        buffer[i] = static_cast<uint8_t>(i * 131 + 17);
    return buffer;
}

void BM_Md5(benchmark::State& state)
{
    const std::vector<uint8_t> buffer = sample_buffer();
    uint8_t digest[16];
    for (auto _ : state) {
        MD5Context ctx;
        md5_init(&ctx);
        md5_update(&ctx, buffer.data(), kBufferBytes);
        md5_final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferBytes);
}
BENCHMARK(BM_Md5);

void BM_CipherEncrypt(benchmark::State& state)
{
    const auto cipher = static_cast<int32_t>(state.range(0));
    state.SetLabel(cipher_name(cipher));
    auto context = std::make_unique<CipherContext>();
    cipher_set_passphrase_key(context.get(), cipher, "benchmark passphrase", 1);
    const std::vector<uint8_t> input = sample_buffer();
    std::vector<uint8_t> output(kBufferBytes);
    for (auto _ : state) {
        cipher_encrypt(context.get(), output.data(), input.data(), kBufferBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferBytes);
}
BENCHMARK(BM_CipherEncrypt)->DenseRange(CIPHER_NONE, CIPHER_ARCFOUR);

}  // namespace
