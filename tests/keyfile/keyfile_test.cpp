#include "keyfile/keyfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/vectors.h"
#include "common/free_watch.h"
#include "keyfile/bufaux.h"
#include "keyfile_fixture.h"
#include "support/xmalloc.h"

namespace {

struct VectorFile {
    std::string name;
    int cipher;
    std::string passphrase;
};

std::vector<VectorFile> vector_files()
{
    std::vector<VectorFile> files;
    for (const VectorBlock& b : read_vector_file("keyfiles/keyfiles.vec"))
        if (b.has("Cipher"))
            files.push_back({b.name, std::stoi(b.at("Cipher")), b.at("Passphrase")});
    return files;
}

std::string data_path(const std::string& name)
{
    return std::string(MORVIK_TEST_DATA_DIR) + "/keyfiles/" + name;
}

mode_t file_mode(const std::string& path)
{
    struct stat info;
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Loads path with passphrase; 1 with the key and comment checked against the
// vector key, else the loader's result.
int load_and_compare(const std::string& path, const char* passphrase, const VectorKey& expected)
{
    RSAPrivateKey loaded;
    char* comment = nullptr;
    const int result = keyfile_load_private(path.c_str(), passphrase, &loaded, &comment);
    if (result != 1)
        return result;
    EXPECT_TRUE(same_private_key(loaded, expected.key));
    EXPECT_STREQ(comment, expected.comment.c_str());
    rsa_clear_private_key(&loaded);
    xfree(comment);
    return result;
}

}  // namespace

TEST(KeyfileVectors, EveryCipherLoadsWithItsPassphrase)
{
    const VectorKey expected;
    const auto files = vector_files();
    ASSERT_EQ(files.size(), 6u);
    for (const VectorFile& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = data_path(f.name);
        EXPECT_EQ(test_data(f.name).at(33), f.cipher);
        EXPECT_EQ(load_and_compare(path, f.passphrase.c_str(), expected), 1);

        RSAPublicKey pub;
        char* comment = nullptr;
        ASSERT_EQ(keyfile_load_public(path.c_str(), &pub, &comment), 1);
        EXPECT_EQ(pub.bits, expected.key.bits);
        EXPECT_EQ(mpz_cmp(pub.n, expected.key.n), 0);
        EXPECT_EQ(mpz_cmp(pub.e, expected.key.e), 0);
        EXPECT_STREQ(comment, expected.comment.c_str());
        rsa_clear_public_key(&pub);
        xfree(comment);
    }
}

TEST(KeyfileVectors, WrongPassphraseIsRefusedSilentlyExceptWithoutCipher)
{
    const VectorKey expected;
    for (const VectorFile& f : vector_files()) {
        SCOPED_TRACE(f.name);
        for (const char* wrong : {"", "correct horsf", "wrong"}) {
            if (f.passphrase == wrong)
                continue;
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            char* comment = reinterpret_cast<char*>(1);
            RSAPrivateKey loaded;
            const int result = keyfile_load_private(data_path(f.name).c_str(), wrong, &loaded, &comment);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            if (f.cipher == 0) {
                // Nothing is encrypted: any passphrase opens the file.
                ASSERT_EQ(result, 1);
                EXPECT_TRUE(same_private_key(loaded, expected.key));
                rsa_clear_private_key(&loaded);
                xfree(comment);
            } else {
                EXPECT_EQ(result, 0) << wrong;
                EXPECT_EQ(comment, nullptr) << "no comment is left for the caller";
            }
        }
    }
}

TEST(KeyfileVectors, BuildingBlocksMakeTheSameFiles)
{
    const VectorKey k;
    for (const VectorFile& f : vector_files()) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(to_hex(build_key_file(f.cipher, f.passphrase.c_str(), k.key, k.comment, k.check)),
                  to_hex(test_data(f.name)));
    }
}

TEST(KeyfileSave, WriterReproducesTheVectorFilesAndMode0600)
{
    const VectorKey k;
    TempDir dir;
    for (const auto& [passphrase, name] : {std::pair{"", "cipher0-none.key"}, {"correct horse", "cipher1-idea.key"}}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        RandomState pool = pool_giving(k.check[0], k.check[1]);
        ASSERT_EQ(keyfile_save_private(path.c_str(), passphrase, &k.key, k.comment.c_str(), &pool), 1);
        EXPECT_EQ(to_hex(read_bytes(path)), to_hex(test_data(name)));
        EXPECT_EQ(file_mode(path), 0600u);
        EXPECT_EQ(pool.next_available_byte, 2u) << "exactly two check bytes drawn";
    }
    EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{"cipher0-none.key", "cipher1-idea.key"}));
}

TEST(KeyfileSave, LayoutOfASavedFile)
{
    const VectorKey k;
    TempDir dir;
    const std::string path = dir.file("key");
    for (const std::string comment : {"", "a much longer comment to move the encrypted part about"}) {
        for (const char* passphrase : {"", "x"}) {
            SCOPED_TRACE(comment + "/" + passphrase);
            RandomState pool = pool_giving(0, 0);
            ASSERT_EQ(keyfile_save_private(path.c_str(), passphrase, &k.key, comment.c_str(), &pool), 1);
            const auto bytes = read_bytes(path);
            const uint32_t clear = clear_part_length(k.key, comment);
            const uint32_t values = private_values_length(k.key);
            const uint32_t secret = (values + 7) / 8 * 8;
            ASSERT_EQ(bytes.size(), clear + secret);
            EXPECT_EQ(bytes[33], passphrase[0] == '\0' ? 0 : 1);
            EXPECT_EQ(to_hex(bytes.data() + 34, 8), "0000000000000400");
            EXPECT_EQ(to_hex(bytes.data() + clear - 4 - comment.size(), 4),
                      to_hex(std::vector<uint8_t>{0, 0, 0, static_cast<uint8_t>(comment.size())}));
            if (passphrase[0] == '\0') {
                EXPECT_EQ(to_hex(bytes.data() + clear, 4), "00000000") << "check bytes from a zero pool";
                EXPECT_EQ(to_hex(bytes.data() + clear + values, secret - values), std::string(2 * (secret - values), '0'));
            }
            RSAPrivateKey loaded;
            char* loaded_comment = nullptr;
            ASSERT_EQ(keyfile_load_private(path.c_str(), passphrase, &loaded, &loaded_comment), 1);
            EXPECT_TRUE(same_private_key(loaded, k.key));
            EXPECT_EQ(loaded_comment, comment);
            rsa_clear_private_key(&loaded);
            xfree(loaded_comment);
        }
    }
}

TEST(KeyfileSave, EmptyPassphraseFileOpensWithAnyPassphrase)
{
    const VectorKey k;
    TempDir dir;
    const std::string path = dir.file("key");
    RandomState pool = pool_giving(7, 9);
    ASSERT_EQ(keyfile_save_private(path.c_str(), "", &k.key, "c", &pool), 1);
    RSAPrivateKey loaded;
    ASSERT_EQ(keyfile_load_private(path.c_str(), "anything", &loaded, nullptr), 1);
    EXPECT_TRUE(same_private_key(loaded, k.key));
    rsa_clear_private_key(&loaded);
}

TEST(KeyfileLoad, CommentEndsAtAZeroByte)
{
    const VectorKey k;
    TempDir dir;
    const std::string path = dir.file("key");
    write_bytes(path, build_key_file(1, "pw", k.key, std::string("left\0right", 10), k.check));
    RSAPrivateKey loaded;
    char* comment = nullptr;
    ASSERT_EQ(keyfile_load_private(path.c_str(), "pw", &loaded, &comment), 1);
    EXPECT_STREQ(comment, "left");
    EXPECT_TRUE(same_private_key(loaded, k.key)) << "the whole comment field was skipped";
    rsa_clear_private_key(&loaded);
    xfree(comment);
    RSAPublicKey pub;
    ASSERT_EQ(keyfile_load_public(path.c_str(), &pub, &comment), 1);
    EXPECT_STREQ(comment, "left");
    rsa_clear_public_key(&pub);
    xfree(comment);
}

TEST(KeyfileLoad, SizeLimitIs32000Bytes)
{
    const VectorKey k;
    TempDir dir;
    const std::string path = dir.file("key");
    const uint32_t fixed = clear_part_length(k.key, "") + (private_values_length(k.key) + 7) / 8 * 8;
    for (const uint32_t size : {32000u, 32001u, 40000u}) {
        SCOPED_TRACE(size);
        // The writer itself has no limit; the readers do.
        const std::string comment(size - fixed, 'c');
        RandomState pool = pool_giving(1, 2);
        ASSERT_EQ(keyfile_save_private(path.c_str(), "pw", &k.key, comment.c_str(), &pool), 1);
        ASSERT_EQ(read_bytes(path).size(), size);
        const int accepted = size <= 32000 ? 1 : 0;
        RSAPrivateKey loaded;
        char* loaded_comment = nullptr;
        ASSERT_EQ(keyfile_load_private(path.c_str(), "pw", &loaded, &loaded_comment), accepted);
        if (accepted) {
            EXPECT_TRUE(same_private_key(loaded, k.key));
            EXPECT_EQ(loaded_comment, comment);
            rsa_clear_private_key(&loaded);
            xfree(loaded_comment);
        }
        RSAPublicKey pub;
        ASSERT_EQ(keyfile_load_public(path.c_str(), &pub, nullptr), accepted);
        if (accepted)
            rsa_clear_public_key(&pub);
    }
}

TEST(KeyfileLoad, FilesThatAreNotKeyFilesGiveZero)
{
    const auto good = test_data("cipher1-idea.key");
    TempDir dir;
    std::vector<uint8_t> magic_without_end(good.begin(), good.begin() + 32);
    std::vector<uint8_t> wrong_end = good;
    wrong_end[32] = 1;
    std::vector<uint8_t> wrong_magic = good;
    wrong_magic[0] = 'z';
    std::vector<uint8_t> old_version = good;
    old_version[30] = '0';
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"empty", {}},
        {"32 bytes", magic_without_end},
        {"33rd byte not 0x00", wrong_end},
        {"magic differs", wrong_magic},
        {"other version", old_version},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        const std::string path = dir.file("key");
        write_bytes(path, bytes);
        RSAPrivateKey loaded;
        RSAPublicKey pub;
        char* comment = nullptr;
        EXPECT_EQ(keyfile_load_private(path.c_str(), "correct horse", &loaded, &comment), 0);
        EXPECT_EQ(keyfile_load_public(path.c_str(), &pub, &comment), 0);
        EXPECT_EQ(comment, nullptr) << "the public loader leaves the place alone";
    }
    RSAPublicKey pub;
    EXPECT_EQ(keyfile_load_public(dir.file("missing").c_str(), &pub, nullptr), 0);
    EXPECT_EQ(keyfile_load_public(dir.path().c_str(), &pub, nullptr), 0) << "a directory";
}

TEST(KeyfileLoad, PublicLoaderStopsAfterTheComment)
{
    const VectorKey k;
    const auto good = test_data("cipher1-idea.key");
    const uint32_t clear = clear_part_length(k.key, k.comment);
    TempDir dir;
    const std::string path = dir.file("key");

    std::vector<uint8_t> odd_cipher = good;
    odd_cipher[33] = 200;
    write_bytes(path, odd_cipher);
    RSAPublicKey pub;
    char* comment = nullptr;
    ASSERT_EQ(keyfile_load_public(path.c_str(), &pub, &comment), 1) << "cipher 200 is fine here";
    EXPECT_EQ(mpz_cmp(pub.n, k.key.n), 0);
    rsa_clear_public_key(&pub);
    xfree(comment);

    write_bytes(path, std::vector<uint8_t>(good.begin(), good.begin() + clear));
    ASSERT_EQ(keyfile_load_public(path.c_str(), &pub, &comment), 1) << "no encrypted part at all";
    EXPECT_STREQ(comment, k.comment.c_str());
    rsa_clear_public_key(&pub);
    xfree(comment);

    write_bytes(path, std::vector<uint8_t>(good.begin(), good.begin() + clear - 3));
    ASSERT_EQ(keyfile_load_public(path.c_str(), &pub, nullptr), 1) << "comment not asked for, not read";
    EXPECT_EQ(pub.bits, 1024u);
    rsa_clear_public_key(&pub);
}

TEST(KeyfileLoad, ChainingBlockCipherNeedsWholeBlocks)
{
    const VectorKey expected;
    TempDir dir;
    const std::string path = dir.file("key");
    for (const VectorFile& f : vector_files()) {
        for (const int extra : {1, 3, 7, 8}) {
            SCOPED_TRACE(f.name + " + " + std::to_string(extra));
            auto bytes = test_data(f.name);
            bytes.insert(bytes.end(), static_cast<size_t>(extra), 0);
            write_bytes(path, bytes);
            // Trailing bytes are padding to the others; DES and 3DES refuse a
            // part that is not whole blocks, before decrypting anything.
            const bool refused = (f.cipher == 2 || f.cipher == 3) && extra % 8 != 0;
            EXPECT_EQ(load_and_compare(path, f.passphrase.c_str(), expected), refused ? 0 : 1);
        }
    }
}

TEST(KeyfileLoadDeathTest, CipherNumbersWithoutACipherAreFatalForThePrivateLoader)
{
    auto bytes = test_data("cipher1-idea.key");
    TempDir dir;
    const std::string path = dir.file("key");
    for (const int cipher : {7, 31, 32, 200, 255}) {
        SCOPED_TRACE(cipher);
        bytes[33] = static_cast<uint8_t>(cipher);
        write_bytes(path, bytes);
        RSAPrivateKey loaded;
        EXPECT_EXIT(keyfile_load_private(path.c_str(), "correct horse", &loaded, nullptr),
                    testing::ExitedWithCode(255), "^cipher_name: bad cipher number: " + std::to_string(cipher) + "\n$");
    }
}

// Cipher 6 is the sealed format: a classic body under that number is a
// damaged sealed file, refused without ending the program.
TEST(KeyfileLoad, AClassicBodyUnderTheSealedNumberIsRefused)
{
    auto bytes = test_data("cipher1-idea.key");
    bytes[33] = SEALED_CIPHER;
    RSAPrivateKey loaded;
    SealedResult why = SealedResult::ok;
    EXPECT_EQ(keyfile_parse_private(bytes, "correct horse", &loaded, nullptr, &why), 0);
    EXPECT_EQ(why, SealedResult::damaged);
}

TEST(KeyfileLoadDeathTest, ShortFieldsEndTheProgram)
{
    const VectorKey k;
    const auto good = test_data("cipher0-none.key");
    const uint32_t clear = clear_part_length(k.key, k.comment);
    TempDir dir;
    const std::string path = dir.file("key");
    const char* over_read = "^buffer_get trying to get more bytes than in buffer\n$";
    RSAPrivateKey loaded;
    RSAPublicKey pub;

    write_bytes(path, std::vector<uint8_t>(good.begin(), good.begin() + 33));
    EXPECT_EXIT(keyfile_load_public(path.c_str(), &pub, nullptr), testing::ExitedWithCode(255), over_read);
    EXPECT_EXIT(keyfile_load_private(path.c_str(), "", &loaded, nullptr), testing::ExitedWithCode(255), over_read);

    write_bytes(path, std::vector<uint8_t>(good.begin(), good.begin() + clear - 1));
    char* comment = nullptr;
    EXPECT_EXIT(keyfile_load_public(path.c_str(), &pub, &comment), testing::ExitedWithCode(255), over_read);
    EXPECT_EXIT(keyfile_load_private(path.c_str(), "", &loaded, nullptr), testing::ExitedWithCode(255), over_read);

    write_bytes(path, std::vector<uint8_t>(good.begin(), good.begin() + clear + 3));
    EXPECT_EXIT(keyfile_load_private(path.c_str(), "", &loaded, nullptr), testing::ExitedWithCode(255), over_read);

    auto long_comment = good;
    for (int i = 0; i < 4; i++)
        long_comment[clear - k.comment.size() - 4 + i] = i == 1 ? 0x04 : i == 3 ? 0x01 : 0x00;
    write_bytes(path, long_comment);
    EXPECT_EXIT(keyfile_load_private(path.c_str(), "", &loaded, nullptr), testing::ExitedWithCode(255),
                "^Received packet with bad string length 262145\n$");
}

TEST(KeyfileSecrets, NoPrivateValueSurvivesInReleasedMemory)
{
    const VectorKey k;
    std::vector<std::vector<uint8_t>> secrets;
    for (const mpz_t* value : {&k.key.d, &k.key.u, &k.key.p, &k.key.q}) {
        std::vector<uint8_t> bytes((mpz_sizeinbase(*value, 2) + 7) / 8);
        mp_to_bytes_be(bytes.data(), static_cast<uint32_t>(bytes.size()), *value);
        secrets.emplace_back(bytes.begin(), bytes.begin() + 16);
    }
    TempDir dir;
    const std::string path = dir.file("key");
    for (const char* passphrase : {"", "pw"}) {
        SCOPED_TRACE(passphrase);
        RandomState pool = pool_giving(3, 4);
        free_watch_start();
        ASSERT_EQ(keyfile_save_private(path.c_str(), passphrase, &k.key, "c", &pool), 1);
        for (const char* attempt : {"wrong", passphrase}) {
            RSAPrivateKey loaded;
            if (keyfile_load_private(path.c_str(), attempt, &loaded, nullptr) == 1)
                rsa_clear_private_key(&loaded);
        }
        const auto blocks = free_watch_stop();
        for (const auto& secret : secrets)
            EXPECT_FALSE(blocks_contain(blocks, secret)) << to_hex(secret);
    }
}

// Private values that parse and pass the check bytes but do not form the key
// of the clear part (what a wrong passphrase that beats the check bytes would
// give) are refused like a wrong passphrase, for a file with and without a
// cipher; values of 0 or 1 end in that refusal too, not in a division by zero.
TEST(KeyfileLoad, ValuesThatDoNotFormTheKeyAreRefused)
{
    struct Change {
        const char* name;
        void (*apply)(RSAPrivateKey* key);
    };
    const Change changes[] = {
        {"unchanged", [](RSAPrivateKey*) {}},
        {"d_plus_2", [](RSAPrivateKey* k) { mpz_add_ui(k->d, k->d, 2); }},
        {"u_plus_1", [](RSAPrivateKey* k) { mpz_add_ui(k->u, k->u, 1); }},
        {"p_and_q_swapped", [](RSAPrivateKey* k) { mpz_swap(k->p, k->q); }},
        {"n_plus_2", [](RSAPrivateKey* k) { mpz_add_ui(k->n, k->n, 2); }},
        {"p_1_q_n", [](RSAPrivateKey* k) {
             mpz_set_ui(k->p, 1);
             mpz_set(k->q, k->n);
             mpz_set_ui(k->u, 1);
         }},
        {"p_0", [](RSAPrivateKey* k) { mpz_set_ui(k->p, 0); }},
        {"q_1", [](RSAPrivateKey* k) { mpz_set_ui(k->q, 1); }},
        {"all_zero", [](RSAPrivateKey* k) {
             for (mpz_t* v : {&k->d, &k->u, &k->p, &k->q})
                 mpz_set_ui(*v, 0);
         }},
    };
    TempDir dir;
    const std::string path = dir.file("key");
    for (const Change& change : changes) {
        for (const int cipher : {0, 1}) {
            SCOPED_TRACE(std::string(change.name) + " cipher " + std::to_string(cipher));
            VectorKey k;
            change.apply(&k.key);
            write_bytes(path, build_key_file(cipher, "pw", k.key, k.comment, k.check));
            char* comment = reinterpret_cast<char*>(1);
            const int expected = std::string(change.name) == "unchanged" ? 1 : 0;
            EXPECT_EQ(load_and_compare(path, "pw", k), expected);
            if (expected == 0) {
                RSAPrivateKey loaded;
                EXPECT_EQ(keyfile_load_private(path.c_str(), "pw", &loaded, &comment), 0);
                EXPECT_EQ(comment, nullptr);
            }
        }
    }
}
