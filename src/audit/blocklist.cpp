// see blocklist.h
#include "audit/blocklist.h"

#include <fcntl.h>
#include <openssl/opensslv.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "support/lazy_library.h"

namespace {

// The libcrypto the keyfile floor opens too: the one the headers describe.
#define BLOCKLIST_STRINGIFY_(x) #x
#define BLOCKLIST_STRINGIFY(x) BLOCKLIST_STRINGIFY_(x)
constexpr const char LIBCRYPTO[] = "libcrypto.so." BLOCKLIST_STRINGIFY(OPENSSL_VERSION_MAJOR);

// What is called in libcrypto: SHA-256 is fetched once, since a digest
// that fetches it on each call (SHA256()) takes two and a half times as long.
using MdFetch = decltype(&::EVP_MD_fetch);
using MdFree = decltype(&::EVP_MD_free);
using Digest = decltype(&::EVP_Digest);
enum Slot { SLOT_FETCH, SLOT_FREE, SLOT_DIGEST, SLOTS };
constexpr std::array<const char*, SLOTS> LIBCRYPTO_FUNCTIONS = {"EVP_MD_fetch", "EVP_MD_free", "EVP_Digest"};

// A file mapped read-only, unmapped when the guard goes.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile()
    {
        if (size_ != 0)
            ::munmap(const_cast<uint8_t*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // 1: mapped (an empty file maps to nothing); 0: errno says why, EFBIG
    // beyond max_size, EISDIR for a directory.
    int open(const char* path, uint64_t max_size)
    {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return 0;
        struct stat st {};
        int ok = ::fstat(fd, &st) == 0;
        if (ok && !S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            ok = 0;
        }
        if (ok && static_cast<uint64_t>(st.st_size) > max_size) {
            errno = EFBIG;
            ok = 0;
        }
        if (ok && st.st_size > 0) {
            void* const at = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            ok = at != MAP_FAILED;
            if (ok) {
                data_ = static_cast<const uint8_t*>(at);
                size_ = static_cast<size_t>(st.st_size);
            }
        }
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return ok;
    }

    std::span<const uint8_t> bytes() const { return {data_, size_}; }

    // How the mapping will be read: the kernel reads ahead and maps
    // neighbouring pages for sequential reading only, so a binary search
    // makes only the pages it touches resident.
    void advise(int advice) const
    {
        if (size_ != 0)
            ::madvise(const_cast<uint8_t*>(data_), size_, advice);
    }
    std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

int fail(BlocklistError* error, std::string_view list, std::string reason)
{
    error->list = list;
    error->reason = std::move(reason);
    return 0;
}

int fail_errno(BlocklistError* error, std::string_view list)
{
    const int saved = errno;
    return fail(error, list, saved == EFBIG ? "too large" : std::strerror(saved));
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The truncated digest of one line: 64 hexadecimal digits, then the end
// of the line or a blank. 1: *record's digest set.
int parse_line(std::string_view line, BlocklistRecord* record)
{
    constexpr size_t digits = 2 * BLOCKLIST_SHA256_SIZE;
    if (line.size() < digits || (line.size() > digits && line[digits] != ' ' && line[digits] != '\t' &&
                                 line[digits] != '\r'))
        return 0;
    for (size_t i = 0; i < digits; ++i) {
        if (hex_value(line[i]) < 0)
            return 0;
    }
    for (size_t i = 0; i < BLOCKLIST_DIGEST_SIZE; ++i)
        record->digest[i] = static_cast<uint8_t>(hex_value(line[2 * i]) << 4 | hex_value(line[2 * i + 1]));
    return 1;
}

bool digest_less(const uint8_t* a, const uint8_t* b)
{
    return std::memcmp(a, b, BLOCKLIST_DIGEST_SIZE) < 0;
}

// The number of the first record below the one before it, or 0.
size_t first_unsorted(std::span<const uint8_t> records)
{
    for (size_t at = BLOCKLIST_RECORD_SIZE; at < records.size(); at += BLOCKLIST_RECORD_SIZE) {
        if (digest_less(records.data() + at, records.data() + at - BLOCKLIST_RECORD_SIZE))
            return at / BLOCKLIST_RECORD_SIZE;
    }
    return 0;
}

// name with '_' for each character that is not of a name ("list" for none).
std::string plain_name(std::string_view name)
{
    std::string plain(name.empty() ? std::string_view("list") : name);
    for (char& c : plain) {
        if (!blocklist_name_char(c))
            c = '_';
    }
    return plain;
}

// The plain name of a file without its directory and last extension.
std::string file_stem(std::string_view path)
{
    const size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0)
        name = name.substr(0, dot);
    return plain_name(name);
}

std::string directory_of(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string(".") : std::string(path.substr(0, slash == 0 ? 1 : slash));
}

bool file_exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

}  // namespace

// One list: its records (mapped, or held), the names of its ids and where
// it came from.
struct Blocklist::List {
    std::string origin;
    MappedFile mapped;
    std::vector<BlocklistRecord> held;
    std::span<const uint8_t> records;  // the mapped or held records
    std::array<std::string, 256> names;
    std::string only_name;  // a list of one collection: every id has this name
    MappedFile mapped_index;
    std::span<const uint8_t> index;  // every BLOCKLIST_INDEX_STRIDE-th record, or empty

    std::string_view name_of(uint8_t id) const { return only_name.empty() ? std::string_view(names[id]) : only_name; }

    // The id of the first record with digest, or -1. With an index, only
    // the records of one stride are searched, so that a lookup touches one
    // page of the records.
    int find(const uint8_t* digest) const
    {
        const size_t count = records.size() / BLOCKLIST_RECORD_SIZE;
        size_t low = 0, high = count;
        if (!index.empty()) {
            const size_t above = lower_bound(index, 0, index.size() / BLOCKLIST_RECORD_SIZE, digest);
            low = above == 0 ? 0 : std::min(count, (above - 1) * BLOCKLIST_INDEX_STRIDE + 1);
            high = std::min(count, above * BLOCKLIST_INDEX_STRIDE + 1);
        }
        const size_t at = lower_bound(records, low, high, digest);
        if (at == high)
            return -1;
        const uint8_t* const record = records.data() + at * BLOCKLIST_RECORD_SIZE;
        return std::memcmp(record, digest, BLOCKLIST_DIGEST_SIZE) == 0 ? record[BLOCKLIST_DIGEST_SIZE] : -1;
    }

    // The first of the records [low, high) of table not below digest, or high.
    static size_t lower_bound(std::span<const uint8_t> table, size_t low, size_t high, const uint8_t* digest)
    {
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (digest_less(table.data() + middle * BLOCKLIST_RECORD_SIZE, digest))
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    }

    void hold(std::vector<BlocklistRecord> sorted)
    {
        held = std::move(sorted);
        records = {reinterpret_cast<const uint8_t*>(held.data()), held.size() * BLOCKLIST_RECORD_SIZE};
    }
};

std::string blocklist_error_text(const BlocklistError& error)
{
    return error.list + ": " + error.reason;
}

AuditFinding audit_blocklist_finding(const BlocklistMatch& match)
{
    AuditFinding finding;
    finding.check = "blocklist";
    finding.subtest = match.name;
    finding.severity = AuditSeverity::Vulnerable;
    finding.list = match.list;
    // The list's path is left to the list member: it is the caller's to
    // show, escaped as it needs.
    finding.detail =
        "the modulus is in the list of known-compromised keys " + std::string(match.name) + ": its private key is public";
    return finding;
}

// The index of a list's records: as many records as the list has strides.
int Blocklist::add_index(List* list, const char* path, BlocklistError* error)
{
    if (!list->mapped_index.open(path, UINT64_MAX))
        return fail_errno(error, path);
    const size_t strides = (list->records.size() / BLOCKLIST_RECORD_SIZE + BLOCKLIST_INDEX_STRIDE - 1) /
                           BLOCKLIST_INDEX_STRIDE;
    if (list->mapped_index.bytes().size() != strides * BLOCKLIST_RECORD_SIZE)
        return fail(error, path, "not the index of " + list->origin);
    list->index = list->mapped_index.bytes();
    return 1;
}

Blocklist::Blocklist() = default;
Blocklist::~Blocklist()
{
    if (sha256_ != nullptr)
        reinterpret_cast<MdFree>(libcrypto_[SLOT_FREE])(static_cast<EVP_MD*>(sha256_));
}

int Blocklist::open_digest(std::string_view list, BlocklistError* error)
{
    if (sha256_ != nullptr)
        return 1;
    LazyLibraryError why{};
    if (!lazy_library_open(LIBCRYPTO, LIBCRYPTO_FUNCTIONS, libcrypto_, &why))
        return fail(error, list, std::string("needs libcrypto, which could not be loaded: ") + why.text);
    sha256_ = reinterpret_cast<MdFetch>(libcrypto_[SLOT_FETCH])(nullptr, "SHA256", nullptr);
    if (sha256_ == nullptr)
        return fail(error, list, "libcrypto has no SHA-256");
    return 1;
}

int Blocklist::add_records(const char* path, const char* names, BlocklistError* error)
{
    return add_mapped(path, names, nullptr, error);
}

int Blocklist::add_mapped(const char* path, const char* names, const char* index, BlocklistError* error)
{
    auto list = std::make_unique<List>();
    list->origin = path;
    if (!list->mapped.open(path, UINT64_MAX))
        return fail_errno(error, path);
    const std::span<const uint8_t> bytes = list->mapped.bytes();
    if (bytes.size() % BLOCKLIST_RECORD_SIZE != 0)
        return fail(error, path, "not a list of 16-byte records (" + std::to_string(bytes.size()) + " bytes)");
    if (index == nullptr) {
        list->mapped.advise(MADV_SEQUENTIAL);
        const size_t unsorted = first_unsorted(bytes);
        if (unsorted != 0)
            return fail(error, path, "records not sorted (record " + std::to_string(unsorted + 1) + ")");
        // The pages read stay cached by the system; the run keeps only
        // those its lookups touch again.
        list->mapped.advise(MADV_DONTNEED);
    }
    list->mapped.advise(MADV_RANDOM);
    list->records = bytes;
    if (index != nullptr && !add_index(list.get(), index, error))
        return 0;
    for (size_t id = 0; id < list->names.size(); ++id)
        list->names[id] = std::to_string(id);
    const std::string beside = directory_of(path) + "/" + BLOCKLIST_RECORDS_NAMES;
    const std::string names_path = names != nullptr ? std::string(names) : beside;
    if (names != nullptr || file_exists(names_path)) {
        MappedFile file;
        if (!file.open(names_path.c_str(), BLOCKLIST_MAX_NAMES_FILE))
            return fail_errno(error, names_path);
        if (!blocklist_read_names(file.text(), &list->names))
            return fail(error, names_path, "not a JSON file naming the lists' ids");
    }
    if (!open_digest(path, error))
        return 0;
    lists_.push_back(std::move(list));
    return 1;
}

int Blocklist::add_text(const char* path, std::string_view name, BlocklistError* error)
{
    auto list = std::make_unique<List>();
    list->origin = path;
    list->only_name = name.empty() ? file_stem(path) : plain_name(name);
    MappedFile file;
    if (!file.open(path, BLOCKLIST_MAX_TEXT_FILE))
        return fail_errno(error, path);
    std::vector<BlocklistRecord> records;
    uint32_t bad_line = 0;
    if (!blocklist_parse_text(file.text(), 0, &records, &bad_line))
        return fail(error, path, "line " + std::to_string(bad_line) + " is not a hexadecimal SHA-256");
    if (!open_digest(path, error))
        return 0;
    blocklist_sort(&records);
    list->hold(std::move(records));
    lists_.push_back(std::move(list));
    return 1;
}

int Blocklist::add_moduli(std::span<const mpz_srcptr> moduli, std::string_view name, std::string_view origin,
                          BlocklistError* error)
{
    if (!open_digest(origin, error))
        return 0;
    auto list = std::make_unique<List>();
    list->origin = origin;
    list->only_name = plain_name(name);
    std::vector<BlocklistRecord> records(moduli.size());
    uint8_t sha256[BLOCKLIST_SHA256_SIZE];
    for (size_t i = 0; i < moduli.size(); ++i) {
        digest(moduli[i], sha256);
        std::memcpy(records[i].digest, sha256, BLOCKLIST_DIGEST_SIZE);
        records[i].id = 0;
    }
    blocklist_sort(&records);
    list->hold(std::move(records));
    lists_.push_back(std::move(list));
    return 1;
}

void Blocklist::digest(mpz_srcptr n, std::span<uint8_t, BLOCKLIST_SHA256_SIZE> out) const
{
    // Big-endian without leading zero bytes; a modulus of usual size
    // needs no allocation.
    uint8_t small[2048];
    const size_t size = (mpz_sizeinbase(n, 2) + 7) / 8;
    std::vector<uint8_t> large(size > sizeof small ? size : 0);
    uint8_t* const bytes = size > sizeof small ? large.data() : small;
    size_t written = 0;
    mpz_export(bytes, &written, 1, 1, 1, 0, n);
    unsigned int digest_size = 0;
    reinterpret_cast<Digest>(libcrypto_[SLOT_DIGEST])(bytes, written, out.data(), &digest_size,
                                                      static_cast<const EVP_MD*>(sha256_), nullptr);
}

BlocklistMatch Blocklist::find(mpz_srcptr n) const
{
    if (lists_.empty())
        return {};
    uint8_t sha256[BLOCKLIST_SHA256_SIZE];
    digest(n, sha256);
    return find_digest(sha256);
}

BlocklistMatch Blocklist::find_digest(std::span<const uint8_t, BLOCKLIST_SHA256_SIZE> sha256) const
{
    for (const auto& list : lists_) {
        const int id = list->find(sha256.data());
        if (id >= 0)
            return {list->name_of(static_cast<uint8_t>(id)), list->origin};
    }
    return {};
}

uint64_t Blocklist::records() const
{
    uint64_t count = 0;
    for (const auto& list : lists_)
        count += list->records.size() / BLOCKLIST_RECORD_SIZE;
    return count;
}

int blocklist_parse_text(std::string_view text, uint8_t id, std::vector<BlocklistRecord>* records,
                         uint32_t* bad_line)
{
    uint32_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (line.empty() || line == "\r" || line[0] == '#')
            continue;
        BlocklistRecord record{};
        if (!parse_line(line, &record)) {
            *bad_line = number;
            return 0;
        }
        record.id = id;
        records->push_back(record);
    }
    return 1;
}

void blocklist_sort(std::vector<BlocklistRecord>* records)
{
    const auto less = [](const BlocklistRecord& a, const BlocklistRecord& b) {
        return std::memcmp(&a, &b, sizeof a) < 0;
    };
    const auto equal = [](const BlocklistRecord& a, const BlocklistRecord& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    std::sort(records->begin(), records->end(), less);
    records->erase(std::unique(records->begin(), records->end(), equal), records->end());
}

std::vector<std::string> blocklist_shipped_directories()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    const std::string dir = directory_of(std::string_view(self, static_cast<size_t>(length)));
    return {dir + "/../share/morvik/compromised", dir + "/data/compromised"};
}

int Blocklist::add_shipped(std::span<const std::string> directories, BlocklistError* error)
{
    for (const std::string& directory : directories) {
        const std::string records = directory + "/" + BLOCKLIST_SHIPPED_RECORDS;
        if (!file_exists(records))
            continue;
        const std::string names = directory + "/" + BLOCKLIST_SHIPPED_NAMES;
        const std::string index = directory + "/" + BLOCKLIST_SHIPPED_INDEX;
        return add_mapped(records.c_str(), names.c_str(), index.c_str(), error);
    }
    return fail(error, directories.empty() ? std::string("the lists of known-compromised keys") : directories[0],
                "no lists of known-compromised keys");
}
