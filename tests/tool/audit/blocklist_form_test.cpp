// How the form of a user's list is told from its first bytes: a text list
// by its first digest line, a file of records by being binary, of whole
// records and in order; anything else goes to the key readers, so that a
// key file is never taken for a list of another form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/audit/blocklists.h"

namespace {

const std::string DIGEST(64, 'a');

std::vector<uint8_t> bytes_of(const std::string& text)
{
    return {text.begin(), text.end()};
}

// n records whose digests rise (or, unsorted, fall) from their first byte.
std::vector<uint8_t> records(size_t n, bool sorted)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) {
        std::vector<uint8_t> record(BLOCKLIST_RECORD_SIZE, 0x01);
        record[0] = static_cast<uint8_t>(sorted ? 0x80 + i : 0xf0 - i);
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

TEST(BlocklistForm, IsToldByContent)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> head;
        BlocklistForm form;
    };
    const std::vector<uint8_t> der_key = {0x30, 0x82, 0x01, 0x0a, 0x02, 0x82, 0x01, 0x01, 0x00, 0xc3, 0x11,
                                          0x2a, 0x05, 0x7f, 0x10, 0x44, 0x30, 0x01, 0x02, 0x03, 0x04, 0x05,
                                          0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    const Case cases[] = {
        {"digest lines", bytes_of(DIGEST + "\n" + DIGEST + " 2048 a note\n"), BlocklistForm::text},
        {"comments and CRLF first", bytes_of("# lost keys\r\n\r\n" + DIGEST + "\r\n"), BlocklistForm::text},
        {"a digest and a tab", bytes_of(DIGEST + "\tnote\n"), BlocklistForm::text},
        {"comments only", bytes_of("# none yet\n"), BlocklistForm::text},
        {"empty", {}, BlocklistForm::text},
        {"PEM", bytes_of("-----BEGIN PUBLIC KEY-----\nMIIBIjANBg==\n"), BlocklistForm::keys},
        {"a modulus, longer than a digest", bytes_of(std::string(256, 'c') + "\n"), BlocklistForm::keys},
        {"a short hex line", bytes_of(std::string(40, 'c') + "\n"), BlocklistForm::keys},
        {"JSON", bytes_of("{\"kty\":\"RSA\",\"n\":\"AQAB\"}"), BlocklistForm::keys},
        {"records in order", records(100, true), BlocklistForm::records},
        {"one record", records(1, true), BlocklistForm::records},
        {"records out of order", records(3, false), BlocklistForm::keys},
        {"DER of a key, whole records long", der_key, BlocklistForm::keys},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(blocklist_form_of(c.head, c.head.size()), c.form);
    }
    // Binary bytes of whole records are records only when the whole file is too.
    const std::vector<uint8_t> head = records(2, true);
    EXPECT_EQ(blocklist_form_of(head, head.size() + 3), BlocklistForm::keys);
    EXPECT_EQ(blocklist_form_of(head, 4096 * 16), BlocklistForm::records);
}

}  // namespace
