// A key found in a list of known-compromised keys, as the report shows it:
// the line of text names the collection, the JSON object the list too
// (recoverable when its path is not UTF-8); findings of other checks have
// no list member.
#include <gtest/gtest.h>

#include <string>

#include "audit/blocklist.h"
#include "tool/output/findings.h"

namespace {

TEST(BlocklistFinding, TextAndJsonNameTheCollectionAndTheList)
{
    const KeyName no_others = [](uint64_t) { return std::string(); };
    const struct {
        const char* name;
        std::string list;
        std::string members;  // what the JSON holds after others_total
    } cases[] = {
        {"shipped", "/usr/share/morvik/compromised/compromised.dat",
         ",\"list\":\"/usr/share/morvik/compromised/compromised.dat\"}"},
        {"not UTF-8", "/srv/lists/\xff.dat", ",\"list\":\"/srv/lists/\\ufffd.dat\",\"list_bytes\":\"L3Nydi9saXN0cy//LmRhdA==\"}"},
    };
    for (const auto& c : cases) {
        const AuditFinding finding = audit_blocklist_finding({"firmware", c.list});
        const std::string text = finding_text(finding, no_others, false);
        EXPECT_EQ(text.rfind("blocklist/firmware vulnerable: ", 0), 0u) << c.name << ": " << text;
        const std::string json = finding_json(finding, no_others, false);
        EXPECT_EQ(json.rfind("{\"check\":\"blocklist\",\"subtest\":\"firmware\",\"severity\":\"vulnerable\"", 0), 0u)
            << c.name << ": " << json;
        const std::string tail = ",\"others_total\":0" + c.members;
        ASSERT_GE(json.size(), tail.size());
        EXPECT_EQ(json.substr(json.size() - tail.size()), tail) << c.name << ": " << json;
    }
    AuditFinding other;
    other.check = "roca";
    EXPECT_EQ(finding_json(other, no_others, false).find("\"list\""), std::string::npos);
}

}  // namespace
