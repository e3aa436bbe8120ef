// What the safer saving and import checks cost: the prime tests an import
// makes (per key size: two primes of half the modulus each), and one save
// of a key pair (two files and the directory flushed to disk, two renames)
// against one save of a single file, in a directory under the system's
// temporary directory (so the figures are those of its file system). The
// saves run in an empty directory and in one crowded with other files (the
// argument: how many), as a shared /tmp may be, since each save lists its
// directory for leftovers of killed runs.
#include <benchmark/benchmark.h>

#include <gmp.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "keyfile/importable.h"
#include "keyfile/output.h"

namespace {

// Two primes of prime_bits bits each from fixed starting points, and the
// record an import would give for them (d is not looked at here).
struct ImportedPair {
    RSAPrivateKey key{};
    explicit ImportedPair(unsigned long prime_bits)
    {
        mpz_inits(key.n, key.e, key.d, key.u, key.p, key.q, nullptr);
        mpz_setbit(key.p, prime_bits - 1);
        mpz_setbit(key.p, prime_bits - 2);
        mpz_nextprime(key.p, key.p);
        mpz_setbit(key.q, prime_bits - 1);
        mpz_setbit(key.q, prime_bits - 3);
        mpz_nextprime(key.q, key.q);
        mpz_mul(key.n, key.p, key.q);
        mpz_set_ui(key.e, 65537);
        mpz_set_ui(key.d, 3);
    }
    ~ImportedPair() { rsa_clear_private_key(&key); }
};

void BM_ImportCheck(benchmark::State& state)
{
    const ImportedPair pair(static_cast<unsigned long>(state.range(0)) / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(keyfile_check_importable(&pair.key));
    state.SetLabel(std::to_string(mpz_sizeinbase(pair.key.n, 2)) + "-bit modulus");
}
BENCHMARK(BM_ImportCheck)->Arg(1024)->Arg(2048)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);

// A new directory holding crowd empty files of other names.
std::string fresh_directory(int64_t crowd = 0)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "morvik-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::string();
    for (int64_t i = 0; i < crowd; i++)
        std::ofstream(pattern + "/other-" + std::to_string(i));
    return pattern;
}

const std::vector<uint8_t> KEY_BYTES(1200, 0x4b);
const std::vector<uint8_t> PUB_BYTES(400, 0x50);

void BM_CommitPair(benchmark::State& state)
{
    const std::string dir = fresh_directory(state.range(0));
    const std::string key = dir + "/identity";
    for (auto _ : state) {
        OutputEntry entry;
        keyfile_check_pair(key.c_str(), nullptr, &entry, nullptr);
        if (keyfile_commit_pair(key.c_str(), KEY_BYTES, PUB_BYTES, ExpectedOutput{entry}, nullptr) !=
            OUTPUT_OK)
            state.SkipWithError("commit failed");
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CommitPair)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CommitFile(benchmark::State& state)
{
    const std::string dir = fresh_directory(state.range(0));
    const std::string key = dir + "/identity";
    for (auto _ : state) {
        OutputEntry entry;
        keyfile_check_output(key.c_str(), nullptr, &entry);
        if (keyfile_commit_file(key.c_str(), KEY_BYTES, OutputContent::secret, ExpectedOutput{entry}, nullptr) !=
            OUTPUT_OK)
            state.SkipWithError("commit failed");
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CommitFile)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
