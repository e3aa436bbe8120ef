// Damaged key files: every truncation of every vector file, in a child
// process each, must end with a result or with the over-read message, never
// with a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/vectors.h"
#include "keyfile/keyfile.h"
#include "keyfile_fixture.h"
#include "support/xmalloc.h"

namespace {

constexpr int FATAL = 255;
const std::string OVER_READ = "buffer_get trying to get more bytes than in buffer\n";

// What loading the first `size` bytes of a file made by the writer must give.
int expected_private(int cipher, uint32_t size, uint32_t clear, uint32_t values, uint32_t full)
{
    if (size < 33)
        return 0;
    if (size < clear)
        return FATAL;  // a clear field runs past the end
    if ((cipher == 2 || cipher == 3) && (size - clear) % 8 != 0)
        return 0;  // not whole blocks: refused before decrypting
    // Every cipher here decrypts a prefix of its input to a prefix of the
    // plaintext, so what is left decides.
    if (size < clear + values)
        return FATAL;
    return size <= full ? 1 : FATAL;
}

int expected_public(uint32_t size, uint32_t clear)
{
    if (size < 33)
        return 0;
    return size < clear ? FATAL : 1;
}

int load_private_result(const std::string& path, const std::string& passphrase)
{
    RSAPrivateKey key;
    char* comment = nullptr;
    const int result = keyfile_load_private(path.c_str(), passphrase.c_str(), &key, &comment);
    if (result == 1) {
        rsa_clear_private_key(&key);
        xfree(comment);
    }
    return result;
}

int load_public_result(const std::string& path)
{
    RSAPublicKey key;
    char* comment = nullptr;
    const int result = keyfile_load_public(path.c_str(), &key, &comment);
    if (result == 1) {
        rsa_clear_public_key(&key);
        xfree(comment);
    }
    return result;
}

void expect_outcome(const ChildResult& child, int expected, uint32_t size)
{
    EXPECT_EQ(child.status, expected) << "size " << size << ": " << child.error_output;
    EXPECT_EQ(child.error_output, expected == FATAL ? OVER_READ : "") << "size " << size;
}

}  // namespace

class KeyfileDamage : public testing::TestWithParam<std::string> {};

TEST_P(KeyfileDamage, EveryTruncationEndsWithAResultOrTheOverReadMessage)
{
    const VectorKey k;
    const uint32_t clear = clear_part_length(k.key, k.comment);
    const uint32_t values = private_values_length(k.key);
    VectorBlock block;
    for (const VectorBlock& b : read_vector_file("keyfiles/keyfiles.vec"))
        if (b.name == GetParam())
            block = b;
    const int cipher = std::stoi(block.at("Cipher"));
    const std::string passphrase = block.at("Passphrase");
    const auto whole = test_data(GetParam());
    const auto full = static_cast<uint32_t>(whole.size());
    TempDir dir;
    const std::string path = dir.file("cut.key");
    for (uint32_t size = 0; size <= full; size++) {
        write_bytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + size));
        expect_outcome(run_in_child([&] { return load_private_result(path, passphrase); }),
                       expected_private(cipher, size, clear, values, full), size);
        if (cipher == 1)
            expect_outcome(run_in_child([&] { return load_public_result(path); }), expected_public(size, clear),
                           size);
    }
}

INSTANTIATE_TEST_SUITE_P(VectorFiles, KeyfileDamage,
                         testing::Values("cipher0-none.key", "cipher1-idea.key", "cipher2-des.key",
                                         "cipher3-3des.key", "cipher4-tss.key", "cipher5-arcfour.key"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param.substr(0, info.param.find('-'));
                         });
