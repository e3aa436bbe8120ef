// Feeds arbitrary bytes to the readers of a user's lists of compromised
// keys: as the JSON naming a file's ids, every name kept must be plain and
// a text that is refused must leave the names as they were; as a text list,
// every record read must come from a line of 64 hexadecimal digits, and a
// refused text must name a line within it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "audit/blocklist.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void names(std::string_view text)
{
    std::array<std::string, 256> names;
    names[0] = "before";
    const int ok = blocklist_read_names(text, &names);
    if (!ok)
        check(names[0] == "before" && std::all_of(names.begin() + 1, names.end(), [](const std::string& n) {
                  return n.empty();
              }));
    for (const std::string& name : names)
        check(name.size() <= 64 && std::all_of(name.begin(), name.end(), blocklist_name_char));
}

void text_list(std::string_view text)
{
    std::vector<BlocklistRecord> records;
    uint32_t bad_line = 0;
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (!blocklist_parse_text(text, 7, &records, &bad_line)) {
        check(bad_line >= 1 && bad_line <= lines);
        return;
    }
    check(records.size() <= lines && text.size() >= records.size() * 64);
    for (const BlocklistRecord& record : records)
        check(record.id == 7);
    blocklist_sort(&records);
    check(std::is_sorted(records.begin(), records.end(), [](const BlocklistRecord& a, const BlocklistRecord& b) {
        return std::lexicographical_compare(a.digest, a.digest + BLOCKLIST_DIGEST_SIZE, b.digest,
                                            b.digest + BLOCKLIST_DIGEST_SIZE);
    }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    names(text);
    text_list(text);
    return 0;
}
