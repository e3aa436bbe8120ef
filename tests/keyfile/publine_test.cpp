// Reading the public key line back, and telling a key file from a ".pub"
// file.
#include <gtest/gtest.h>

#include <gmp.h>

#include <cstring>
#include <string>

#include "keyfile/keyfile.h"
#include "keyfile/publine.h"
#include "keyfile_fixture.h"
#include "support/xmalloc.h"

namespace {

struct LineCase {
    std::string text;
    bool ok;
    uint32_t bits;
    const char* e;
    const char* n;
    const char* comment;
};

TEST(PublicLine, ParsesWhatTheWriterWritesAndNothingElse)
{
    const LineCase cases[] = {
        {"1024 37 1234567 user@host\n", true, 1024, "37", "1234567", "user@host"},
        {"1024 37 1234567 two  words \n", true, 1024, "37", "1234567", "two  words "},
        {"1024 37 1234567 \n", true, 1024, "37", "1234567", ""},
        {"1024 37 1234567\n", true, 1024, "37", "1234567", ""},
        {"1024 37 1234567 no newline", true, 1024, "37", "1234567", "no newline"},
        {"512 3 9 first\nsecond line\n", true, 512, "3", "9", "first"},
        {"4294967295 3 9 c\n", true, 4294967295u, "3", "9", "c"},
        {std::string("1024 37 1234567 a\0b\n", 20), true, 1024, "37", "1234567", "a"},
        {"4294967296 3 9 c\n", false, 0, "", "", ""},
        {"1024 37\n", false, 0, "", "", ""},
        {"1024  37 1234567 c\n", false, 0, "", "", ""},
        {" 1024 37 1234567 c\n", false, 0, "", "", ""},
        {"1024 0x25 1234567 c\n", false, 0, "", "", ""},
        {"-1024 37 1234567 c\n", false, 0, "", "", ""},
        {"1024 37 1234567x c\n", false, 0, "", "", ""},
        {"\n1024 37 1234567 c\n", false, 0, "", "", ""},
        {"", false, 0, "", "", ""},
    };
    for (const LineCase& c : cases) {
        RSAPublicKey key;
        char* comment = nullptr;
        const int ok = keyfile_parse_public_line(c.text.data(), c.text.size(), &key, &comment);
        ASSERT_EQ(ok, c.ok ? 1 : 0) << c.text;
        if (!ok) {
            EXPECT_EQ(comment, nullptr);
            continue;
        }
        EXPECT_EQ(key.bits, c.bits) << c.text;
        mpz_t expected;
        mpz_init_set_str(expected, c.e, 10);
        EXPECT_EQ(mpz_cmp(key.e, expected), 0) << c.text;
        mpz_set_str(expected, c.n, 10);
        EXPECT_EQ(mpz_cmp(key.n, expected), 0) << c.text;
        mpz_clear(expected);
        EXPECT_STREQ(comment, c.comment);
        rsa_clear_public_key(&key);
        xfree(comment);
    }
}

TEST(PublicLine, EitherFileGivesTheSameKey)
{
    const VectorKey vector;
    const TempDir dir;
    write_bytes(dir.file("key"), test_data("cipher1-idea.key"));
    char* n_text = mpz_get_str(nullptr, 10, vector.key.n);
    char* e_text = mpz_get_str(nullptr, 10, vector.key.e);
    const std::string line =
        std::to_string(vector.key.bits) + " " + e_text + " " + n_text + " " + vector.comment + "\n";
    void (*release)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(n_text, std::strlen(n_text) + 1);
    release(e_text, std::strlen(e_text) + 1);
    write_bytes(dir.file("key.pub"), std::vector<uint8_t>(line.begin(), line.end()));

    for (const char* name : {"key", "key.pub"}) {
        RSAPublicKey key;
        char* comment = nullptr;
        ASSERT_EQ(keyfile_load_any_public(dir.file(name).c_str(), &key, &comment), 1) << name;
        EXPECT_EQ(key.bits, vector.key.bits);
        EXPECT_EQ(mpz_cmp(key.n, vector.key.n), 0);
        EXPECT_EQ(mpz_cmp(key.e, vector.key.e), 0);
        EXPECT_EQ(comment, vector.comment);
        rsa_clear_public_key(&key);
        xfree(comment);
    }

    // Missing, too large for a line, or neither kind.
    write_bytes(dir.file("big"), std::vector<uint8_t>(PUBLIC_LINE_MAX_SIZE + 1, '1'));
    write_bytes(dir.file("junk"), {'j', 'u', 'n', 'k', '\n'});
    for (const char* name : {"missing", "big", "junk"}) {
        RSAPublicKey key;
        char* comment = nullptr;
        EXPECT_EQ(keyfile_load_any_public(dir.file(name).c_str(), &key, &comment), 0) << name;
        EXPECT_EQ(comment, nullptr);
    }
}

}  // namespace
