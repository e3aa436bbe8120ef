// Lists of known-compromised RSA keys: keys whose private half is public
// (example keys printed in standards, keys found in firmware, packages,
// web pages and public repositories). A key on such a list is lost however
// strong its modulus looks, so the audit reports it as vulnerable
// (check "blocklist", subtest the name of the list's collection).
//
// A key is known by the SHA-256 of its modulus, written big-endian without
// leading zero bytes, truncated to its first 120 bits (15 bytes): every
// list, whatever its form, is held as sorted 16-byte records of that
// truncated digest and a one-byte collection id, and a key is looked up by
// a binary search of each list. 120 bits keep a false match out of reach
// (a chance of 2^-75 for ten million keys against four million entries) and
// let a list of full digests and one of truncated ones be searched alike.
//
// The forms a list comes in:
//   records  a file of sorted 16-byte records (the form of the shipped
//            lists and of the widely used "blocklist.dat"), mapped, not
//            read; the names of its ids come from a JSON file beside it
//            (see blocklist_read_names), else an id is named by its
//            decimal number;
//   text     one hexadecimal SHA-256 per line, anything after it on the
//            line ignored, as are empty lines and lines beginning with
//            '#' (the form the shipped lists are kept in);
//   moduli   the moduli of keys the caller has read.
// The digest comes from libcrypto, opened by the first list added; after
// one list was added, lookups cannot fail. The audit deals in public
// values: nothing here is wiped.
#pragma once

#include <gmp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audit/audit.h"

inline constexpr size_t BLOCKLIST_DIGEST_SIZE = 15;  // the 120 bits a key is known by
inline constexpr size_t BLOCKLIST_RECORD_SIZE = 16;  // the digest and a collection id
inline constexpr size_t BLOCKLIST_SHA256_SIZE = 32;

// The largest names file read, and the largest text list (mapped, and held
// as records of a quarter of its size): bounds, so that a wrong file cannot
// make a run hold gigabytes. The largest shipped collection is 3.4 MB.
inline constexpr uint64_t BLOCKLIST_MAX_NAMES_FILE = 1u << 20;
inline constexpr uint64_t BLOCKLIST_MAX_TEXT_FILE = 1u << 30;

// The file names of the shipped lists in their directory: the records of
// every collection, and the names of their ids.
inline constexpr const char BLOCKLIST_SHIPPED_RECORDS[] = "compromised.dat";
inline constexpr const char BLOCKLIST_SHIPPED_NAMES[] = "compromised.json";
// Beside them, every BLOCKLIST_INDEX_STRIDE-th of their records (the first
// of each page): a lookup searches it, then the one page of records it
// points to, so a run that checks one key reads two pages, not a dozen.
inline constexpr const char BLOCKLIST_SHIPPED_INDEX[] = "compromised.index";
inline constexpr size_t BLOCKLIST_INDEX_STRIDE = 4096 / BLOCKLIST_RECORD_SIZE;
// The names file looked for beside a user's file of records.
inline constexpr const char BLOCKLIST_RECORDS_NAMES[] = "badkeysdata.json";

struct BlocklistRecord {
    uint8_t digest[BLOCKLIST_DIGEST_SIZE];
    uint8_t id;
};
static_assert(sizeof(BlocklistRecord) == BLOCKLIST_RECORD_SIZE);

// Why a list could not be used: the file (or what was looked for) and one
// line without a full stop saying why.
struct BlocklistError {
    std::string list;
    std::string reason;
};

// The characters of a collection's name: letters, digits, '-', '_' and
// '.', so that a name shows as it is in text and JSON and as a subtest.
inline bool blocklist_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// "LIST: REASON", the line a caller prints.
std::string blocklist_error_text(const BlocklistError& error);

// A listed key: the name of its collection and the list it was found in
// (the file's path, or the origin given for moduli). Both point into the
// Blocklist and live as long as it does; name is empty when the key is in
// no list.
struct BlocklistMatch {
    std::string_view name;
    std::string_view list;
    bool listed() const { return !name.empty(); }
};

// The "blocklist" finding of a listed key, vulnerable, subtest the
// collection's name and list the list's path (pointing into the Blocklist,
// as match does). Its detail names the collection, not the path, which
// may hold anything a file name can: the caller shows list escaped.
AuditFinding audit_blocklist_finding(const BlocklistMatch& match);

// The lists of one run. Lookups (find) only read, so any number of threads
// may make them at once once the lists are added.
class Blocklist {
public:
    Blocklist();
    ~Blocklist();
    Blocklist(const Blocklist&) = delete;
    Blocklist& operator=(const Blocklist&) = delete;

    // Adds a file of records: its size a multiple of 16 bytes, its records
    // sorted by digest. names is the JSON file naming its ids; null: the
    // BLOCKLIST_RECORDS_NAMES file in the list's directory, when it is
    // there. 1: added; 0: the list or its names file could not be read, is
    // not of that form, or libcrypto could not be opened (*error says
    // which and why; nothing is added).
    int add_records(const char* path, const char* names, BlocklistError* error);

    // Adds the shipped lists (BLOCKLIST_SHIPPED_RECORDS, its names and its
    // index) from the first of directories that has them. Their order is
    // not checked record by record, which would read all of them into
    // memory: the build made them sorted, and a file cut short shows in its
    // size and its index's. 1: added;
    // 0: none has them (error->list names the first looked in), or the
    // first that has them could not be read (*error says why).
    int add_shipped(std::span<const std::string> directories, BlocklistError* error);

    // Adds a text list as the collection name (empty: the file's name
    // without its directory and last extension; in either, '_' for each
    // character not of a name). 1: added; 0 as above, a
    // line not beginning with 64 hexadecimal digits naming its number.
    int add_text(const char* path, std::string_view name, BlocklistError* error);

    // Adds the moduli of keys the caller read, as the collection name ('_'
    // for each character not of a name) found in origin (what the caller read them from, e.g. a directory).
    // 1: added; 0: libcrypto could not be opened.
    int add_moduli(std::span<const mpz_srcptr> moduli, std::string_view name, std::string_view origin,
                   BlocklistError* error);

    // The first list (in the order they were added) holding n, or no match.
    BlocklistMatch find(mpz_srcptr n) const;
    // The same for the SHA-256 of a modulus already taken.
    BlocklistMatch find_digest(std::span<const uint8_t, BLOCKLIST_SHA256_SIZE> sha256) const;

    // The SHA-256 of n, as lists know keys by (32 bytes into out). Only
    // once a list was added: the digest comes from libcrypto.
    void digest(mpz_srcptr n, std::span<uint8_t, BLOCKLIST_SHA256_SIZE> out) const;

    // The number of records of every list together.
    uint64_t records() const;
    bool empty() const { return lists_.empty(); }

private:
    struct List;
    int open_digest(std::string_view list, BlocklistError* error);
    // A file of records; with an index (shipped lists), their order is
    // taken as it is.
    int add_mapped(const char* path, const char* names, const char* index, BlocklistError* error);
    static int add_index(List* list, const char* path, BlocklistError* error);

    std::vector<std::unique_ptr<List>> lists_;
    // libcrypto's functions and its SHA-256, once opened (the types are
    // libcrypto's, kept out of this header).
    std::array<void*, 3> libcrypto_{};
    void* sha256_ = nullptr;
};

// Parses a text list into *records, each with collection id. 1: parsed;
// 0: line *bad_line is not of the form.
int blocklist_parse_text(std::string_view text, uint8_t id, std::vector<BlocklistRecord>* records,
                         uint32_t* bad_line);

// The names of the ids of a file of records from JSON text: an object
// whose member "blocklists" is either an object of members named by the
// decimal id, each an object with a string member "name", or an array of
// objects each with a number member "id" and a string member "name"
// (other members are left alone). A name is at most 64 bytes of
// blocklist_name_char. 1: names[id] set for each id named; 0: the
// text is not such JSON.
int blocklist_read_names(std::string_view json, std::array<std::string, 256>* names);

// Sorts records by digest and then id, and drops repeated ones.
void blocklist_sort(std::vector<BlocklistRecord>* records);

// Where the shipped lists are looked for (Blocklist::add_shipped), in order: the installed data
// beside the running program (its directory's ../share/morvik/compromised)
// and a build tree's copy (data/compromised in its directory). Empty when
// the program's own path cannot be read.
std::vector<std::string> blocklist_shipped_directories();


