// The example keys printed in RFCs, real keys whose private halves anyone
// has: each read as the audit reads files is found in the shipped lists,
// in the collection of RFC examples, which shows that the digest of a
// modulus here is the one the published lists were made with.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audit/blocklist.h"
#include "audit/number.h"
#include "keyfile/anykey.h"

namespace {

const std::string EXAMPLES = MORVIK_TEST_DATA_DIR "/rfc-example-keys";
const std::string BUILT = MORVIK_BINARY_DIR "/data/compromised";

std::vector<std::string> example_files()
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(EXAMPLES.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pem") == 0)
                names.push_back(EXAMPLES + "/" + name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The moduli of the keys of a file, read as -a reads a file named to it.
std::vector<AuditNumber> moduli_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<AuditNumber> moduli;
    anykey_read_all(bytes, [&](const AnykeyEntry& entry) {
        if (entry.kind == AnykeyKind::key)
            moduli.emplace_back(entry.key->n);
    });
    return moduli;
}

TEST(BlocklistExamples, EveryRfcExampleKeyIsInTheShippedRfcCollection)
{
    const std::vector<std::string> files = example_files();
    Blocklist lists;
    BlocklistError error;
    ASSERT_EQ(lists.add_shipped(std::vector<std::string>{BUILT}, &error), 1)
        << blocklist_error_text(error);
    std::vector<mpz_srcptr> all;
    std::vector<AuditNumber> kept;
    for (const std::string& file : files) {
        std::vector<AuditNumber> moduli = moduli_of(file);
        ASSERT_EQ(moduli.size(), 1u) << file;
        const BlocklistMatch match = lists.find(moduli[0].v);
        EXPECT_EQ(match.name, "rfc-examples") << file;
        EXPECT_EQ(match.list, BUILT + "/" + BLOCKLIST_SHIPPED_RECORDS) << file;
        kept.push_back(std::move(moduli[0]));
    }
    EXPECT_EQ(kept.size(), 13u) << "the example keys are not all at " << EXAMPLES;
    // The same keys taken as a user's list of keys read: each found there.
    for (const AuditNumber& n : kept)
        all.push_back(n.v);
    Blocklist own;
    ASSERT_EQ(own.add_moduli(all, "examples", EXAMPLES, &error), 1);
    for (const AuditNumber& n : kept)
        EXPECT_EQ(own.find(n.v).name, "examples");
}

}  // namespace
