// Feeds arbitrary bytes to the OpenPGP readers, as binary packets and as
// the text of an armored block: every entry is a key (with its key id for
// the versions that have one), a key of another algorithm or a problem.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "keyfile/openpgp.h"
#include "record_check.h"

namespace {

void check(const RecordKey& found, uint32_t* visited)
{
    (*visited)++;
    check_record(found);
    if (!found.part.empty() && found.part.size() != 7 + 40 && found.part.size() != 7 + 64)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t visited = 0;
    uint32_t entries = openpgp_read_packets(std::span<const uint8_t>(data, size), 0,
                                            [&](const RecordKey& found) { check(found, &visited); });
    if (entries != visited)
        std::abort();
    visited = 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    entries = openpgp_read_armor(text, 1, [&](const RecordKey& found) { check(found, &visited); });
    if (entries != visited)
        std::abort();
    return 0;
}
