// The lists of known-compromised keys: the shipped lists packed without
// losing or misnaming an entry, the three forms of a user's list each made
// here, damaged lists refused with their name, the JSON naming a file's
// ids, and no false alarm on fresh moduli.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "audit/blocklist.h"
#include "audit_keys.h"

using audit_test::Maker;

namespace {

const std::string TEXTS = MORVIK_TEST_DATA_DIR "/../../data/compromised";
const std::string BUILT = MORVIK_BINARY_DIR "/data/compromised";
const char* const COLLECTIONS[] = {"rfc-examples", "firmware", "packages", "web-pages", "git-repositories"};

// A directory of its own, removed with what was put in it.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/blocklist-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir()
    {
        for (const std::string& name : names_)
            ::unlink((path_ + "/" + name).c_str());
        ::rmdir(path_.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string put(const std::string& name, const std::string& bytes)
    {
        const std::string file = path_ + "/" + name;
        std::FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        names_.push_back(name);
        return file;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> names_;
};

std::string hex_of(const uint8_t* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::vector<uint8_t> bytes_of_hex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fresh moduli of a few sizes, the same on every run.
std::vector<AuditNumber> fresh_moduli(unsigned long seed, size_t count)
{
    Maker maker(seed);
    std::vector<AuditNumber> moduli(count);
    const uint32_t sizes[] = {1024, 2048, 3072, 4096};
    for (size_t i = 0; i < count; ++i) {
        const uint32_t bits = sizes[i % 4];
        maker.random_bits(moduli[i].v, bits);
        mpz_setbit(moduli[i].v, bits - 1);
        mpz_setbit(moduli[i].v, 0);
    }
    return moduli;
}

// A blocklist that can compute digests: one list (empty) added.
class Lists : public testing::Test {
protected:
    void SetUp() override
    {
        BlocklistError error;
        ASSERT_EQ(digester.add_moduli({}, "none", "nothing", &error), 1) << blocklist_error_text(error);
    }

    std::string sha256_hex(mpz_srcptr n)
    {
        uint8_t sha256[BLOCKLIST_SHA256_SIZE];
        digester.digest(n, sha256);
        return hex_of(sha256, sizeof sha256);
    }

    // A file of records in the 16-byte form, sorted.
    std::string records_file(const std::vector<std::pair<mpz_srcptr, uint8_t>>& keys)
    {
        std::vector<BlocklistRecord> records;
        for (const auto& [n, id] : keys) {
            uint8_t sha256[BLOCKLIST_SHA256_SIZE];
            digester.digest(n, sha256);
            BlocklistRecord record{};
            std::copy(sha256, sha256 + BLOCKLIST_DIGEST_SIZE, record.digest);
            record.id = id;
            records.push_back(record);
        }
        blocklist_sort(&records);
        return std::string(reinterpret_cast<const char*>(records.data()), records.size() * sizeof records[0]);
    }

    Blocklist digester;
    TempDir dir;
};

TEST_F(Lists, DigestIsOfTheModulusBigEndianWithoutLeadingZeros)
{
    // The bytes "abc" as a number, and as one with a leading zero byte in
    // any fixed-width encoding: the digest is SHA-256("abc").
    AuditNumber n;
    mpz_set_str(n.v, "616263", 16);
    EXPECT_EQ(sha256_hex(n.v), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ShippedLists, HoldEveryEntryOfTheTextsUnderItsCollection)
{
    Blocklist lists;
    BlocklistError error;
    const std::vector<std::string> dirs = {"/nonexistent/compromised", BUILT};
    ASSERT_EQ(lists.add_shipped(dirs, &error), 1) << blocklist_error_text(error);
    EXPECT_EQ(lists.records(), 59882u);
    for (const char* collection : COLLECTIONS) {
        std::istringstream text(read_text(TEXTS + "/" + collection + ".txt"));
        std::string line;
        size_t entries = 0;
        while (std::getline(text, line)) {
            const std::vector<uint8_t> sha256 = bytes_of_hex(line.substr(0, 64));
            ASSERT_EQ(sha256.size(), BLOCKLIST_SHA256_SIZE) << line;
            const BlocklistMatch match = lists.find_digest(std::span<const uint8_t, 32>(sha256.data(), 32));
            ASSERT_EQ(match.name, collection) << line;
            EXPECT_EQ(match.list, BUILT + "/compromised.dat");
            ++entries;
        }
        EXPECT_GT(entries, 0u) << collection;
    }
}

TEST(ShippedLists, MissingEverywhereIsSaid)
{
    Blocklist lists;
    BlocklistError error;
    const std::vector<std::string> dirs = {"/nonexistent/a", "/nonexistent/b"};
    EXPECT_EQ(lists.add_shipped(dirs, &error), 0);
    EXPECT_EQ(error.list, "/nonexistent/a");
    EXPECT_TRUE(lists.empty());
}

TEST(ShippedLists, CutShortOrWithoutTheirIndexAreRefused)
{
    const std::string records = read_text(BUILT + "/" + BLOCKLIST_SHIPPED_RECORDS);
    const std::string index = read_text(BUILT + "/" + BLOCKLIST_SHIPPED_INDEX);
    const std::string names = read_text(BUILT + "/" + BLOCKLIST_SHIPPED_NAMES);
    ASSERT_GT(records.size(), 2 * 4096u);
    const struct {
        const char* name;
        std::string records, index;
        bool with_index;
        const char* failed;  // the file named
    } cases[] = {
        {"whole", records, index, true, nullptr},
        {"cut within a record", records.substr(0, records.size() - 5), index, true, BLOCKLIST_SHIPPED_RECORDS},
        {"cut by a page of records", records.substr(0, records.size() - 4096), index, true, BLOCKLIST_SHIPPED_INDEX},
        {"index cut", records, index.substr(0, index.size() - 16), true, BLOCKLIST_SHIPPED_INDEX},
        {"no index", records, "", false, BLOCKLIST_SHIPPED_INDEX},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.put(BLOCKLIST_SHIPPED_RECORDS, c.records);
        dir.put(BLOCKLIST_SHIPPED_NAMES, names);
        if (c.with_index)
            dir.put(BLOCKLIST_SHIPPED_INDEX, c.index);
        Blocklist lists;
        BlocklistError error;
        const int added = lists.add_shipped(std::vector<std::string>{dir.path()}, &error);
        EXPECT_EQ(added, c.failed == nullptr ? 1 : 0) << c.name << ": " << blocklist_error_text(error);
        if (c.failed != nullptr) {
            EXPECT_EQ(error.list, dir.path() + "/" + c.failed) << c.name;
        }
    }
}

TEST_F(Lists, NoFalseAlarmOnFreshModuli)
{
    Blocklist lists;
    BlocklistError error;
    ASSERT_EQ(lists.add_shipped(std::vector<std::string>{BUILT}, &error), 1);
    const std::vector<AuditNumber> listed = fresh_moduli(7, 50);
    std::vector<mpz_srcptr> views;
    for (const AuditNumber& n : listed)
        views.push_back(n.v);
    ASSERT_EQ(lists.add_moduli(views, "ours", "keys/", &error), 1);
    for (const AuditNumber& n : fresh_moduli(8, 400))
        EXPECT_FALSE(lists.find(n.v).listed()) << audit_test::hex(n.v);
    // Neighbours of a listed modulus are not listed either.
    AuditNumber near;
    mpz_add_ui(near.v, listed[0].v, 2);
    EXPECT_FALSE(lists.find(near.v).listed());
    EXPECT_TRUE(lists.find(listed[0].v).listed());
}

TEST_F(Lists, RecordsNamedByTheJsonBesideThem)
{
    const std::vector<AuditNumber> keys = fresh_moduli(11, 4);
    const std::string dat = dir.put("blocklist.dat", records_file({{keys[0].v, 7}, {keys[1].v, 9}, {keys[2].v, 200}}));
    const struct {
        const char* name;
        const char* json;  // null: no names file
        const char* names[3];
    } cases[] = {
        {"no names file", nullptr, {"7", "9", "200"}},
        {"object by id", R"({"blocklists": {"7": {"name": "debianssl", "lists": ["a"]}, "9": {"name": "mine"}}})",
         {"debianssl", "mine", "200"}},
        {"array of objects", R"({"version": 2, "blocklists": [{"id": 9, "name": "mine"}, {"name": "x.y", "id": 200}]})",
         {"7", "mine", "x.y"}},
    };
    for (const auto& c : cases) {
        TempDir own;
        const std::string path = own.put("blocklist.dat", read_text(dat));
        if (c.json != nullptr)
            own.put(BLOCKLIST_RECORDS_NAMES, c.json);
        Blocklist lists;
        BlocklistError error;
        ASSERT_EQ(lists.add_records(path.c_str(), nullptr, &error), 1) << c.name << ": " << blocklist_error_text(error);
        EXPECT_EQ(lists.records(), 3u) << c.name;
        for (size_t i = 0; i < 3; ++i) {
            const BlocklistMatch match = lists.find(keys[i].v);
            EXPECT_EQ(match.name, c.names[i]) << c.name << " key " << i;
            EXPECT_EQ(match.list, path) << c.name;
        }
        EXPECT_FALSE(lists.find(keys[3].v).listed()) << c.name;
    }
}

TEST_F(Lists, TextListsMatchFullDigestsWhateverFollowsThem)
{
    const std::vector<AuditNumber> keys = fresh_moduli(12, 4);
    std::string upper = sha256_hex(keys[1].v);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string text = "# fleet keys known lost\n" + sha256_hex(keys[0].v) + " 2048\n\n" + upper +
                             "\tfrom the old build server\r\n" + sha256_hex(keys[2].v);
    const std::string path = dir.put("lost.keys.txt", text);
    Blocklist lists;
    BlocklistError error;
    ASSERT_EQ(lists.add_text(path.c_str(), "", &error), 1) << blocklist_error_text(error);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lists.find(keys[i].v).name, "lost.keys") << i;
        EXPECT_EQ(lists.find(keys[i].v).list, path) << i;
    }
    EXPECT_FALSE(lists.find(keys[3].v).listed());
    Blocklist named;
    ASSERT_EQ(named.add_text(path.c_str(), "lost", &error), 1);
    EXPECT_EQ(named.find(keys[0].v).name, "lost");
    // A file name that would not show as it is names its list plainly.
    Blocklist odd;
    const std::string quoted = dir.put("our \"old\" keys.txt", text);
    ASSERT_EQ(odd.add_text(quoted.c_str(), "", &error), 1);
    EXPECT_EQ(odd.find(keys[0].v).name, "our__old__keys");
}

TEST_F(Lists, ModuliOfKeysReadAreAListOfTheirOwn)
{
    const std::vector<AuditNumber> keys = fresh_moduli(13, 3);
    Blocklist lists;
    BlocklistError error;
    const std::vector<mpz_srcptr> given = {keys[0].v, keys[1].v, keys[0].v};
    ASSERT_EQ(lists.add_moduli(given, "leaked", "/srv/leaked-keys", &error), 1);
    Blocklist odd;
    ASSERT_EQ(odd.add_moduli(given, "\x1b[2Jkeys", "/srv/leaked-keys", &error), 1);
    EXPECT_EQ(odd.find(keys[0].v).name, "__2Jkeys");
    EXPECT_EQ(lists.records(), 2u) << "a modulus given twice is one record";
    EXPECT_EQ(lists.find(keys[1].v).name, "leaked");
    EXPECT_EQ(lists.find(keys[1].v).list, "/srv/leaked-keys");
    EXPECT_FALSE(lists.find(keys[2].v).listed());
}

TEST_F(Lists, AKeyInSeveralListsIsReportedInTheFirstAdded)
{
    const std::vector<AuditNumber> keys = fresh_moduli(14, 1);
    const std::string text = dir.put("second.txt", sha256_hex(keys[0].v) + "\n");
    Blocklist lists;
    BlocklistError error;
    const std::vector<mpz_srcptr> one = {keys[0].v};
    ASSERT_EQ(lists.add_moduli(one, "first", "here", &error), 1);
    ASSERT_EQ(lists.add_text(text.c_str(), "", &error), 1);
    EXPECT_EQ(lists.find(keys[0].v).name, "first");
}

TEST_F(Lists, DamagedListsAreRefusedNamingThem)
{
    const std::vector<AuditNumber> keys = fresh_moduli(15, 3);
    std::string records = records_file({{keys[0].v, 1}, {keys[1].v, 1}, {keys[2].v, 1}});
    std::string unsorted = records.substr(16, 16) + records.substr(0, 16) + records.substr(32);
    const std::string good_line = sha256_hex(keys[0].v);
    TempDir bad_names;
    const std::string dat_with_bad_names = bad_names.put("blocklist.dat", records);
    bad_names.put(BLOCKLIST_RECORDS_NAMES, R"({"blocklists": {"1": {"name": "a/b"}}})");
    TempDir broken_json;
    const std::string dat_with_broken_json = broken_json.put("blocklist.dat", records);
    const std::string broken = broken_json.put(BLOCKLIST_RECORDS_NAMES, R"({"blocklists": {"1": {"name": "a"},}})");

    const struct {
        const char* name;
        std::string path;
        bool records;        // the file of records form, else text
        std::string failed;  // the file the error names
        const char* reason;  // a part of the reason
    } cases[] = {
        {"record size", dir.put("short.dat", records + "x"), true, dir.path() + "/short.dat", "16-byte records"},
        {"unsorted", dir.put("unsorted.dat", unsorted), true, dir.path() + "/unsorted.dat", "not sorted (record 2)"},
        {"missing", dir.path() + "/absent.dat", true, dir.path() + "/absent.dat", "No such file"},
        {"a directory", dir.path(), true, dir.path(), "directory"},
        {"names not plain", dat_with_bad_names, true, bad_names.path() + "/" + BLOCKLIST_RECORDS_NAMES, "JSON"},
        {"names not JSON", dat_with_broken_json, true, broken, "JSON"},
        {"bad hex", dir.put("hex.txt", good_line + "\n" + good_line.substr(0, 63) + "g\n"), false,
         dir.path() + "/hex.txt", "line 2"},
        {"short digest", dir.put("short.txt", good_line.substr(0, 40) + "\n"), false, dir.path() + "/short.txt",
         "line 1"},
        {"digest run on", dir.put("long.txt", good_line + "ff\n"), false, dir.path() + "/long.txt", "line 1"},
        {"missing text", dir.path() + "/absent.txt", false, dir.path() + "/absent.txt", "No such file"},
    };
    for (const auto& c : cases) {
        Blocklist lists;
        BlocklistError error;
        const int added = c.records ? lists.add_records(c.path.c_str(), nullptr, &error)
                                    : lists.add_text(c.path.c_str(), "", &error);
        EXPECT_EQ(added, 0) << c.name;
        EXPECT_EQ(error.list, c.failed) << c.name;
        EXPECT_NE(error.reason.find(c.reason), std::string::npos) << c.name << ": " << error.reason;
        EXPECT_EQ(blocklist_error_text(error), error.list + ": " + error.reason);
        EXPECT_TRUE(lists.empty()) << c.name;
    }
}

TEST(BlocklistNames, JsonIsReadWhateverItHoldsBesideTheNames)
{
    const struct {
        const char* json;
        int ok;
        std::map<int, std::string> names;
    } cases[] = {
        {R"({"blocklists": {}})", 1, {}},
        {R"(  {"other": [1, -2.5e3, true, false, null, "s\"\\\u00e9"], "blocklists": {"3": {"name": "n3"}}} )", 1,
         {{3, "n3"}}},
        {R"({"blocklists": {"1": {"name": "a", "deep": {"x": [[[{}]]]}}, "2": "not an object", "300": {"name": "big"}}})",
         1, {{1, "a"}}},
        {R"({"blocklists": [{"id": 4}, {"name": "no-id"}, {"id": 5, "name": "five"}, 6]})", 1, {{5, "five"}}},
        {R"({"blocklists": {"1": {"name": ""}}})", 0, {}},
        {R"({"blocklists": {"1": {"name": "with space"}}})", 0, {}},
        {R"({"blocklists": {"1": {"name": "a"}})", 0, {}},
        {R"({"blocklists": {"1": {"name": "a"}}} trailing)", 0, {}},
        {R"([{"blocklists": {}}])", 0, {}},
        {R"({"blocklists": {"1": {"name": "a
"}}})", 0, {}},
        {"", 0, {}},
        {R"({"a": tru})", 0, {}},
    };
    for (const auto& c : cases) {
        std::array<std::string, 256> names;
        EXPECT_EQ(blocklist_read_names(c.json, &names), c.ok) << c.json;
        if (c.ok != 1)
            continue;
        for (int id = 0; id < 256; ++id) {
            const auto it = c.names.find(id);
            EXPECT_EQ(names[static_cast<size_t>(id)], it == c.names.end() ? "" : it->second) << c.json << " id " << id;
        }
    }
}

TEST(BlocklistNames, DeepNestingIsRefusedWithoutRecursingOnAndOn)
{
    const std::string deep = "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    std::array<std::string, 256> names;
    EXPECT_EQ(blocklist_read_names(deep, &names), 0);
}

TEST(BlocklistFinding, IsAVulnerabilityNamedByTheCollection)
{
    const BlocklistMatch match{"firmware", "/usr/share/morvik/compromised/compromised.dat"};
    const AuditFinding finding = audit_blocklist_finding(match);
    EXPECT_EQ(finding.check, "blocklist");
    EXPECT_EQ(finding.subtest, "firmware");
    EXPECT_EQ(finding.severity, AuditSeverity::Vulnerable);
    EXPECT_EQ(finding.list, match.list);
    EXPECT_TRUE(audit_vulnerable(std::span<const AuditFinding>(&finding, 1)));
    EXPECT_EQ(audit_finding_text(finding).rfind("blocklist/firmware vulnerable: ", 0), 0u) << audit_finding_text(finding);
    EXPECT_EQ(finding.detail.find(match.list), std::string::npos) << "a path is shown escaped, by the caller";
}

}  // namespace
