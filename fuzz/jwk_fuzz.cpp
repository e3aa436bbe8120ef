// Feeds arbitrary bytes to the JWK reader, as named and as in a walk: it
// must end, within its bounds of nesting and size, with entries that are
// each a key, a key of another algorithm or a problem.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keyfile/jwk.h"
#include "record_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const bool in_walk : {false, true}) {
        uint32_t visited = 0;
        const uint32_t entries = jwk_read(text, in_walk, [&](const RecordKey& found) {
            visited++;
            check_record(found);
        });
        if (entries != visited)
            std::abort();
    }
    return 0;
}
