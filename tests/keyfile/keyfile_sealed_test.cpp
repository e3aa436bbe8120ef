// The key file reader and writer with the sealed format: the independently
// made sealed files open through the ordinary key file reader, the writer's
// sealed files open only under their passphrase, and the cost a file names
// is read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/vectors.h"
#include "keyfile/buffer.h"
#include "keyfile/keyfile.h"
#include "keyfile/keyfile_fixture.h"

namespace {

std::string text_of(const VectorBlock& block, const char* field)
{
    const std::vector<uint8_t> bytes = from_hex(block.at(field));
    return std::string(bytes.begin(), bytes.end());
}

std::string hex_of(const mpz_t value)
{
    char* text = mpz_get_str(nullptr, 16, value);
    std::string result(text);
    free(text);
    return result;
}

TEST(KeyfileSealed, TheReaderOpensTheIndependentlyMadeFiles)
{
    for (const VectorBlock& block : read_vector_file("sealed.vec")) {
        SCOPED_TRACE(block.at("Log2N"));
        const std::vector<uint8_t> file = from_hex(block.at("File"));
        const std::string passphrase = text_of(block, "Passphrase");
        RSAPrivateKey key;
        char* comment = nullptr;
        SealedResult why = SealedResult::failed;
        ASSERT_EQ(keyfile_parse_private(file, passphrase.c_str(), &key, &comment, &why), 1);
        EXPECT_EQ(why, SealedResult::ok);
        EXPECT_EQ(comment, text_of(block, "Comment"));
        EXPECT_EQ(hex_of(key.n), block.at("N"));
        EXPECT_EQ(hex_of(key.d), block.at("D"));
        EXPECT_EQ(hex_of(key.q), block.at("Q"));
        free(comment);
        rsa_clear_private_key(&key);

        SealedParams params{};
        ASSERT_EQ(keyfile_sealed_params(file, &params), 1);
        EXPECT_EQ(params.log2_n, std::stoul(block.at("Log2N")));
        EXPECT_EQ(keyfile_parse_private(file, "not it", &key, nullptr, &why), 0);
        EXPECT_EQ(why, SealedResult::wrong_passphrase);

        RSAPublicKey public_key;
        int cipher = -1;
        ASSERT_EQ(keyfile_parse_public(file, &public_key, nullptr, &cipher), 1);
        EXPECT_EQ(cipher, SEALED_CIPHER);
        EXPECT_EQ(keyfile_needs_passphrase(cipher), 1);
        rsa_clear_public_key(&public_key);
    }
}

struct Written {
    std::vector<uint8_t> bytes;
    SealedResult result;
};

Written write_with(const char* passphrase, const KeyFileFormat& format)
{
    const VectorKey known;
    RandomState pool = pool_giving(7, 9);
    ScopedBuffer image;
    const SealedResult result =
        keyfile_encode_private(passphrase, &known.key, known.comment.c_str(), &pool, image.get(), format);
    return {std::vector<uint8_t>(image.span().begin(), image.span().end()), result};
}

TEST(KeyfileSealed, TheWriterSealsOnlyWhatHasAPassphrase)
{
    const KeyFileFormat sealed{true, SealedParams{10, 8, 1}};
    const Written written = write_with("correct horse", sealed);
    ASSERT_EQ(written.result, SealedResult::ok);
    ASSERT_GT(written.bytes.size(), 33u);
    EXPECT_EQ(written.bytes[33], SEALED_CIPHER);
    SealedParams params{};
    ASSERT_EQ(keyfile_sealed_params(written.bytes, &params), 1);
    EXPECT_EQ(params.log2_n, 10u);

    const VectorKey known;
    RSAPrivateKey key;
    ASSERT_EQ(keyfile_parse_private(written.bytes, "correct horse", &key, nullptr), 1);
    EXPECT_TRUE(same_private_key(key, known.key));
    rsa_clear_private_key(&key);
    SealedResult why = SealedResult::ok;
    EXPECT_EQ(keyfile_parse_private(written.bytes, "", &key, nullptr, &why), 0);
    EXPECT_EQ(why, SealedResult::wrong_passphrase);

    // The empty passphrase has nothing to seal with: cipher 0, as ever.
    const Written empty = write_with("", sealed);
    EXPECT_EQ(empty.bytes, write_with("", KEYFILE_CLASSIC).bytes);
    EXPECT_EQ(empty.bytes[33], 0);
    EXPECT_EQ(keyfile_sealed_params(empty.bytes, nullptr), 0);
    // The classic format is the one the writer always made.
    const uint8_t check[2] = {7, 9};
    EXPECT_EQ(write_with("correct horse", KEYFILE_CLASSIC).bytes,
              build_key_file(1, "correct horse", known.key, known.comment, check));

    const Written costly = write_with("correct horse", KeyFileFormat{true, SealedParams{21, 8, 1}});
    EXPECT_EQ(costly.result, SealedResult::too_costly);
    EXPECT_TRUE(costly.bytes.empty());
}

}  // namespace
