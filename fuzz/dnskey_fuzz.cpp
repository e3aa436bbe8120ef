// Feeds arbitrary text to the DNSKEY record reader (and so to the reader of
// zone-file records under it): every entry is a key, a key of another
// algorithm, or a problem, and the count returned is the entries visited.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keyfile/dnskey.h"
#include "record_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    uint32_t visited = 0;
    const uint32_t entries = dnskey_read(text, [&](const RecordKey& found) {
        visited++;
        check_record(found);
    });
    if (entries != visited)
        std::abort();
    return 0;
}
