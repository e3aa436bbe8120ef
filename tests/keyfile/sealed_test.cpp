// The sealed private part (cipher 6): known answers made by an independent
// implementation (tests/keyfile/sealed_known.py with Python's scrypt and
// AES-GCM, output in tests/data/sealed.vec) both ways; every changed byte of
// the authenticated bytes refused; scrypt parameters out of bound refused
// before any allocation; wrong passphrases never opening; secrets wiped.
#include <gtest/gtest.h>
#include <gmp.h>

#include <string>
#include <vector>

#include "common/free_watch.h"
#include "common/vectors.h"
#include "keyfile/buffer.h"
#include "keyfile/sealed.h"

namespace {

// The private key of the vector, every field set; cleared at scope end.
struct VectorKey {
    RSAPrivateKey key{};
    explicit VectorKey(const VectorBlock& block)
    {
        key.bits = static_cast<uint32_t>(std::stoul(block.at("Bits")));
        mpz_init_set_str(key.n, block.at("N").c_str(), 16);
        mpz_init_set_str(key.e, block.at("E").c_str(), 16);
        mpz_init_set_str(key.d, block.at("D").c_str(), 16);
        mpz_init_set_str(key.u, block.at("U").c_str(), 16);
        mpz_init_set_str(key.p, block.at("P").c_str(), 16);
        mpz_init_set_str(key.q, block.at("Q").c_str(), 16);
    }
    ~VectorKey()
    {
        for (mpz_ptr v : {key.n, key.e, key.d, key.u, key.p, key.q})
            mpz_clear(v);
    }
    VectorKey(const VectorKey&) = delete;
    VectorKey& operator=(const VectorKey&) = delete;
};

struct Known {
    VectorBlock block;
    std::vector<uint8_t> file;
    size_t clear_bytes;
    std::string passphrase;
    SealedParams params;
    SealedNonces nonces{};
};

// A block of the vectors; the first has the salt length writers use.
Known known(size_t block = 0)
{
    Known k{read_vector_file("sealed.vec").at(block), {}, 0, {}, {}};
    k.file = from_hex(k.block.at("File"));
    k.clear_bytes = std::stoul(k.block.at("ClearBytes"));
    const std::vector<uint8_t> pass = from_hex(k.block.at("Passphrase"));
    k.passphrase.assign(pass.begin(), pass.end());
    k.params = SealedParams{static_cast<uint32_t>(std::stoul(k.block.at("Log2N"))),
                            static_cast<uint32_t>(std::stoul(k.block.at("R"))),
                            static_cast<uint32_t>(std::stoul(k.block.at("Par")))};
    const std::vector<uint8_t> salt = from_hex(k.block.at("Salt"));
    const std::vector<uint8_t> nonce = from_hex(k.block.at("Nonce"));
    EXPECT_EQ(nonce.size(), sizeof k.nonces.nonce);
    std::copy(nonce.begin(), nonce.end(), k.nonces.nonce);
    if (salt.size() == sizeof k.nonces.salt)
        std::copy(salt.begin(), salt.end(), k.nonces.salt);
    return k;
}

// Opens file; on ok, checks d, u, p, q against want and clears them.
SealedResult open_and_compare(std::span<const uint8_t> file, size_t clear_bytes, std::string_view passphrase,
                              const RSAPrivateKey& want)
{
    RSAPrivateKey got{};
    const SealedResult result = sealed_open(file, clear_bytes, passphrase, &got);
    if (result == SealedResult::ok) {
        EXPECT_EQ(mpz_cmp(got.d, want.d), 0);
        EXPECT_EQ(mpz_cmp(got.u, want.u), 0);
        EXPECT_EQ(mpz_cmp(got.p, want.p), 0);
        EXPECT_EQ(mpz_cmp(got.q, want.q), 0);
        for (mpz_ptr v : {got.d, got.u, got.p, got.q})
            mpz_clear(v);
    }
    return result;
}

std::vector<uint8_t> mpz_bytes(const mpz_t value)
{
    std::vector<uint8_t> out((mpz_sizeinbase(value, 2) + 7) / 8);
    mpz_export(out.data(), nullptr, 1, 1, 1, 0, value);
    return out;
}

// Both vectors: the salt length a writer uses, and a longer salt with
// r = 2 and p = 3.
TEST(Sealed, OpensTheIndependentlyMadeFiles)
{
    for (size_t block = 0; block < read_vector_file("sealed.vec").size(); ++block) {
        const Known k = known(block);
        SCOPED_TRACE(k.block.name);
        const VectorKey want(k.block);
        EXPECT_EQ(open_and_compare(k.file, k.clear_bytes, k.passphrase, want.key), SealedResult::ok);
        SealedParams params{};
        ASSERT_TRUE(sealed_read_params(k.file, k.clear_bytes, &params));
        EXPECT_EQ(params.log2_n, k.params.log2_n);
        EXPECT_EQ(params.r, k.params.r);
        EXPECT_EQ(params.p, k.params.p);
    }
}

TEST(Sealed, SealsToTheIndependentlyMadeBytes)
{
    const Known k = known();
    const VectorKey key(k.block);
    ScopedBuffer image;
    buffer_append(image.get(), k.file.data(), static_cast<uint32_t>(k.clear_bytes));
    ASSERT_EQ(sealed_seal(image.get(), k.passphrase, &key.key, k.params, k.nonces), SealedResult::ok);
    EXPECT_EQ(to_hex(std::vector<uint8_t>(image.span().begin(), image.span().end())), k.block.at("File"));
}

// Every byte before the sealed values is associated data or feeds the key,
// and every byte after is the ciphertext or its tag: one changed byte
// anywhere must never open. Offsets name one byte of each field.
TEST(Sealed, AnyChangedByteIsRefused)
{
    const Known k = known();
    const VectorKey want(k.block);
    const size_t h = k.clear_bytes;  // the scrypt header starts here
    const size_t values = h + 11 + 16 + 12 + 4;
    const struct {
        const char* field;
        size_t offset;
    } cases[] = {
        {"magic", 0},
        {"magic end byte", 32},
        {"cipher number", 33},
        {"reserved", 37},
        {"bits", 41},
        {"modulus bit count", 42},
        {"modulus", 60},
        {"exponent", 44 + 64 + 2},
        {"comment length", 44 + 64 + 5 + 3},
        {"comment", h - 1},
        {"KDF identifier", h},
        {"log2 N", h + 1},
        {"r", h + 5},
        {"p", h + 9},
        {"salt length", h + 10},
        {"salt", h + 11},
        {"nonce", h + 27},
        {"sealed length", h + 42},
        {"sealed values", values},
        {"tag", k.file.size() - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        ASSERT_LT(c.offset, k.file.size());
        for (const uint8_t flip : {0x01, 0x80}) {
            std::vector<uint8_t> changed = k.file;
            changed[c.offset] ^= flip;
            EXPECT_NE(open_and_compare(changed, h, k.passphrase, want.key), SealedResult::ok);
        }
    }
    // Cut short or grown by a byte, the part no longer has the announced length.
    std::vector<uint8_t> cut(k.file.begin(), k.file.end() - 1);
    EXPECT_EQ(open_and_compare(cut, h, k.passphrase, want.key), SealedResult::damaged);
    std::vector<uint8_t> grown = k.file;
    grown.push_back(0);
    EXPECT_EQ(open_and_compare(grown, h, k.passphrase, want.key), SealedResult::damaged);
    EXPECT_EQ(open_and_compare(std::span(k.file).first(h + 5), h, k.passphrase, want.key), SealedResult::damaged);
}

TEST(Sealed, ParameterBound)
{
    const struct {
        SealedParams params;
        bool in_bound;
    } cases[] = {
        {SEALED_DEFAULT_PARAMS, true},
        {{1, 1, 1}, true},
        {{20, 8, 1}, true},    // 1 GiB, the most memory
        {{18, 32, 1}, true},   // 1 GiB at the largest r
        {{17, 8, 8}, true},    // work 2^23, the most
        {{0, 8, 1}, false},
        {{21, 1, 1}, false},
        {{20, 16, 1}, false},  // 2 GiB
        {{17, 33, 1}, false},
        {{17, 0, 1}, false},
        {{17, 8, 0}, false},
        {{17, 8, 17}, false},
        {{17, 8, 16}, false},  // memory fits, work 2^24 does not
        {{20, 8, 2}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.params.log2_n << " " << c.params.r << " " << c.params.p);
        EXPECT_EQ(sealed_params_in_bound(c.params), c.in_bound);
    }
}

// A crafted header asking for too much is refused from the header alone:
// nothing is allocated (so nothing is released) and no KDF runs, so the
// refusal is immediate whatever the numbers say.
TEST(Sealed, CostlyParametersRefusedBeforeAnyWork)
{
    const Known k = known();
    const size_t h = k.clear_bytes;
    const struct {
        size_t offset;
        uint8_t value;
    } cases[] = {
        {h + 1, 63},   // N = 2^63
        {h + 1, 21},   // N = 2^21
        {h + 2, 0xff}, // r above 2^24
        {h + 6, 0xff}, // p above 2^24
        {h + 1, 0},    // N = 1, which scrypt refuses
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<uint8_t> crafted = k.file;
        crafted[c.offset] = c.value;
        RSAPrivateKey key{};
        free_watch_start();
        const SealedResult result = sealed_open(crafted, h, k.passphrase, &key);
        const auto released = free_watch_stop();
        EXPECT_EQ(result, SealedResult::too_costly);
        EXPECT_TRUE(released.empty());
    }
    ScopedBuffer image;
    const VectorKey key(k.block);
    EXPECT_EQ(sealed_seal(image.get(), k.passphrase, &key.key, {21, 8, 1}, k.nonces), SealedResult::too_costly);
    EXPECT_EQ(buffer_length(image.get()), 0U);
}

TEST(Sealed, CostFloor)
{
    const struct {
        uint32_t log2_n;
        int accepted;
        bool weak;
    } cases[] = {
        {1, 1, true}, {13, 1, true}, {14, 1, false}, {16, 1, false}, {20, 1, false}, {0, 0, false}, {21, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log2_n);
        SealedParams params{};
        bool weak = false;
        ASSERT_EQ(sealed_params_for_cost(c.log2_n, &params, &weak), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(params.log2_n, c.log2_n);
            EXPECT_EQ(weak, c.weak);
        }
    }
}

// The tag decides: thousands of wrong passphrases, near misses among them,
// never open (the old check bytes let one in 65536 through).
TEST(Sealed, WrongPassphrasesNeverOpen)
{
    const Known k = known();
    const VectorKey key(k.block);
    ScopedBuffer image;
    buffer_append(image.get(), k.file.data(), static_cast<uint32_t>(k.clear_bytes));
    ASSERT_EQ(sealed_seal(image.get(), k.passphrase, &key.key, {1, 1, 1}, k.nonces), SealedResult::ok);
    const std::span<const uint8_t> file = image.span();
    std::vector<std::string> wrong = {"", k.passphrase + " ", k.passphrase.substr(1),
                                      k.passphrase.substr(0, k.passphrase.size() - 1)};
    for (int i = 0; i < 4000; i++)
        wrong.push_back("guess " + std::to_string(i));
    for (const std::string& guess : wrong)
        ASSERT_EQ(open_and_compare(file, k.clear_bytes, guess, key.key), SealedResult::wrong_passphrase) << guess;
    EXPECT_EQ(open_and_compare(file, k.clear_bytes, k.passphrase, key.key), SealedResult::ok);

    // The empty passphrase seals too, and only it opens such a file.
    ScopedBuffer empty;
    buffer_append(empty.get(), k.file.data(), static_cast<uint32_t>(k.clear_bytes));
    ASSERT_EQ(sealed_seal(empty.get(), "", &key.key, {1, 1, 1}, k.nonces), SealedResult::ok);
    EXPECT_EQ(open_and_compare(empty.span(), k.clear_bytes, "", key.key), SealedResult::ok);
    EXPECT_EQ(open_and_compare(empty.span(), k.clear_bytes, " ", key.key), SealedResult::wrong_passphrase);
}

// The plain values pass through heap buffers on both paths; none may be
// released still holding a secret.
TEST(Sealed, SecretsWipedBeforeRelease)
{
    const Known k = known();
    const VectorKey key(k.block);
    free_watch_start();
    {
        ScopedBuffer image;
        buffer_append(image.get(), k.file.data(), static_cast<uint32_t>(k.clear_bytes));
        EXPECT_EQ(sealed_seal(image.get(), k.passphrase, &key.key, k.params, k.nonces), SealedResult::ok);
    }
    EXPECT_EQ(open_and_compare(k.file, k.clear_bytes, k.passphrase, key.key), SealedResult::ok);
    const auto released = free_watch_stop();
    for (mpz_srcptr secret : {key.key.d, key.key.p, key.key.q})
        EXPECT_FALSE(blocks_contain(released, mpz_bytes(secret)));
}

}  // namespace
