// What a walk takes for a key: public key lines and bare pairs of integers
// at the edges of plausibility (the bits field one off, the least modulus,
// the least odd exponent), and the kind each entry is given.
#include <gtest/gtest.h>

#include <gmp.h>

#include <string>
#include <vector>

#include "keyfile/anykey.h"

namespace {

std::string decimal(const mpz_t value)
{
    std::string text(mpz_sizeinbase(value, 10) + 2, '\0');
    mpz_get_str(text.data(), 10, value);
    text.resize(text.find('\0'));
    return text;
}

// An odd number of exactly bits bits.
std::string odd_of_bits(unsigned bits)
{
    mpz_t n;
    mpz_init(n);
    mpz_ui_pow_ui(n, 2, bits - 1);
    mpz_add_ui(n, n, 0x2b);
    std::string text = decimal(n);
    mpz_clear(n);
    return text;
}

struct Kinds {
    uint32_t entries = 0;
    std::vector<AnykeyKind> kinds;
    std::vector<std::string> problems;
};

Kinds read_as(const std::string& content, AnykeyReading reading)
{
    Kinds seen;
    const std::vector<uint8_t> bytes(content.begin(), content.end());
    seen.entries = anykey_read_all(bytes, [&](const AnykeyEntry& entry) {
        seen.kinds.push_back(entry.kind);
        seen.problems.push_back(entry.problem != nullptr ? entry.problem : "");
        EXPECT_EQ(entry.kind == AnykeyKind::key, entry.key != nullptr);
    }, reading);
    return seen;
}

// A DER INTEGER of a small or decimal-given value.
std::string der_integer(const std::string& decimal_value)
{
    mpz_t value;
    mpz_init_set_str(value, decimal_value.c_str(), 10);
    std::string bytes((mpz_sizeinbase(value, 2) + 7) / 8 + 1, '\0');
    size_t count = 0;
    mpz_export(bytes.data() + 1, &count, 1, 1, 1, 0, value);
    mpz_clear(value);
    bytes.resize(count + 1);
    if ((static_cast<unsigned char>(bytes[1]) & 0x80) == 0)
        bytes.erase(0, 1);
    std::string length = bytes.size() < 0x80 ? std::string(1, static_cast<char>(bytes.size()))
                                              : std::string("\x81") + static_cast<char>(bytes.size());
    return "\x02" + length + bytes;
}

std::string der_pair(const std::string& first, const std::string& second)
{
    const std::string body = der_integer(first) + der_integer(second);
    return "\x30\x82" + std::string(1, static_cast<char>(body.size() >> 8)) +
           std::string(1, static_cast<char>(body.size() & 0xff)) + body;
}

}  // namespace

// A line is a key in a walk only within one bit of its stated size, from
// 256 bits, with an odd exponent of at least 3; named, any line that
// parses is one.
TEST(AnykeyPlausible, PublicLinesAtTheEdges)
{
    const std::string n2048 = odd_of_bits(2048);
    const struct {
        const char* what;
        std::string line;
        bool in_walk;
    } cases[] = {
        {"stated size", "2048 65537 " + n2048 + " c", true},
        {"one bit under", "2047 65537 " + n2048 + " c", true},
        {"one bit over", "2049 65537 " + n2048 + " c", true},
        {"two bits under", "2046 65537 " + n2048 + " c", false},
        {"two bits over", "2050 65537 " + n2048 + " c", false},
        {"least modulus", "256 3 " + odd_of_bits(256) + " c", true},
        {"one bit short of it", "255 3 " + odd_of_bits(255) + " c", false},
        {"e = 3", "2048 3 " + n2048, true},
        {"e = 1", "2048 1 " + n2048, false},
        {"e = 2", "2048 2 " + n2048, false},
        {"e even", "2048 65536 " + n2048, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A plausible line beside it keeps the file a key file, so the line's own verdict shows.
        const std::string file = "2048 65537 " + n2048 + " anchor\n" + c.line + "\n";
        const Kinds walk = read_as(file, AnykeyReading::in_walk);
        ASSERT_EQ(walk.entries, 2u);
        EXPECT_EQ(walk.kinds[1], c.in_walk ? AnykeyKind::key : AnykeyKind::damaged);
        const Kinds named = read_as(c.line + "\n", AnykeyReading::named);
        ASSERT_EQ(named.entries, 1u);
        EXPECT_EQ(named.kinds[0], AnykeyKind::key);
        // Alone in a walk, an implausible line leaves the file no key file.
        EXPECT_EQ(read_as(c.line + "\n", AnykeyReading::in_walk).entries, c.in_walk ? 1u : 0u);
    }
}

// Two bare integers are an RSA public key only with an odd exponent of at
// least 3: otherwise DH parameters (an odd first, a generator below it)
// or nothing RSA, named as such when named, left alone in a walk, which
// also wants the least modulus.
TEST(AnykeyPlausible, BarePairsOfIntegers)
{
    const std::string n = odd_of_bits(1024);
    const struct {
        const char* what;
        std::string der;
        AnykeyKind named;
        const char* problem;
        bool in_walk;
    } cases[] = {
        {"RSA public key", der_pair(n, "65537"), AnykeyKind::key, "", true},
        {"e = 3", der_pair(n, "3"), AnykeyKind::key, "", true},
        {"DH, generator 2", der_pair(n, "2"), AnykeyKind::not_key, "DH parameters, not a key", false},
        {"even exponent", der_pair(n, "65536"), AnykeyKind::not_key, "DH parameters, not a key", false},
        {"e = 1", der_pair(n, "1"), AnykeyKind::not_key, "not an RSA public key", false},
        {"even first", der_pair(odd_of_bits(1024) + "0", "2"), AnykeyKind::not_key, "not an RSA public key",
         false},
        {"small modulus", der_pair(odd_of_bits(200), "65537"), AnykeyKind::key, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Kinds named = read_as(c.der, AnykeyReading::named);
        ASSERT_EQ(named.entries, 1u);
        EXPECT_EQ(named.kinds[0], c.named);
        EXPECT_EQ(named.problems[0], c.problem);
        const Kinds walk = read_as(c.der, AnykeyReading::in_walk);
        EXPECT_EQ(walk.entries, c.in_walk ? 1u : 0u);
    }
}

// Domain parameters under their PEM labels are named and hold no key.
TEST(AnykeyPlausible, ParameterBlocksAreNamed)
{
    const struct {
        const char* label;
        const char* name;
    } cases[] = {
        {"DH PARAMETERS", "DH parameters, not a key"},
        {"X9.42 DH PARAMETERS", "DH parameters, not a key"},
        {"DSA PARAMETERS", "DSA parameters, not a key"},
        {"EC PARAMETERS", "EC parameters, not a key"},
        {"SM2 PARAMETERS", "SM2 parameters, not a key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string block = std::string("-----BEGIN ") + c.label + "-----\nBggqhkjOPQMBBw==\n-----END " +
                                  c.label + "-----\n";
        const Kinds seen = read_as(block, AnykeyReading::in_walk);
        ASSERT_EQ(seen.entries, 1u);
        EXPECT_EQ(seen.kinds[0], AnykeyKind::not_key);
        EXPECT_EQ(seen.problems[0], c.name);
    }
}
