// Packs the text lists of known-compromised keys into the form the program
// maps at run time: one file of sorted 16-byte records (truncated digest
// and collection id), its index (every BLOCKLIST_INDEX_STRIDE-th record)
// and the JSON naming the ids. Run by the build:
//   morvik-blocklist-pack OUTDIR LIST.txt...
// Each list becomes the collection named by its file name (without
// ".txt"), with ids 1, 2, ... in the order given, so that a key in two
// collections is reported in the first.
#include <cstdio>
#include <string>
#include <vector>

#include "audit/blocklist.h"

namespace {

// The whole file as text; false when it cannot be read.
bool read_text(const char* path, std::string* text)
{
    std::FILE* const file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text->append(buffer, got);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

bool write_file(const std::string& path, const void* data, size_t size)
{
    std::FILE* const file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

std::string collection_name(std::string path)
{
    path.erase(0, path.rfind('/') + 1);
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".txt") == 0)
        path.erase(path.size() - 4);
    return path;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 257) {
        std::fprintf(stderr, "usage: %s OUTDIR LIST.txt...\n", argv[0]);
        return 2;
    }
    std::vector<BlocklistRecord> records;
    std::string names = "{\"blocklists\": {";
    for (int i = 2; i < argc; ++i) {
        std::string text;
        uint32_t bad_line = 0;
        if (!read_text(argv[i], &text)) {
            std::perror(argv[i]);
            return 1;
        }
        if (!blocklist_parse_text(text, static_cast<uint8_t>(i - 1), &records, &bad_line)) {
            std::fprintf(stderr, "%s: line %u is not a hexadecimal SHA-256\n", argv[i], bad_line);
            return 1;
        }
        names += (i > 2 ? ", \"" : "\"") + std::to_string(i - 1) + "\": {\"name\": \"" + collection_name(argv[i]) +
                 "\"}";
    }
    names += "}}\n";
    blocklist_sort(&records);
    std::vector<BlocklistRecord> index;
    for (size_t i = 0; i < records.size(); i += BLOCKLIST_INDEX_STRIDE)
        index.push_back(records[i]);
    const std::string out = argv[1];
    if (!write_file(out + "/" + BLOCKLIST_SHIPPED_RECORDS, records.data(), records.size() * sizeof records[0]) ||
        !write_file(out + "/" + BLOCKLIST_SHIPPED_INDEX, index.data(), index.size() * sizeof index[0]) ||
        !write_file(out + "/" + BLOCKLIST_SHIPPED_NAMES, names.data(), names.size())) {
        std::perror(out.c_str());
        return 1;
    }
    return 0;
}
