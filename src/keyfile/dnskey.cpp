// see dnskey.h
#include "keyfile/dnskey.h"

#include <string>

#include "keyfile/stdkey.h"
#include "keyfile/zone.h"

namespace {

constexpr uint8_t RSA_ALGORITHMS[] = {5, 7, 8, 10};

bool is_rsa(uint32_t algorithm)
{
    for (const uint8_t rsa : RSA_ALGORITHMS)
        if (algorithm == rsa)
            return true;
    return false;
}

// A decimal field of at most three digits (flags are up to 65535).
bool small_number(const ZoneToken& token, uint32_t* value)
{
    if (token.quoted || token.text.empty() || token.text.size() > 5)
        return false;
    *value = 0;
    for (const char c : token.text) {
        if (c < '0' || c > '9')
            return false;
        *value = *value * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

// Splits the wire form of an RSA key into e and n; false when it is cut
// short or either is empty.
bool split_rsa(const std::vector<uint8_t>& wire, RecordKey* found)
{
    size_t at = 0;
    size_t length = 0;
    if (wire.empty())
        return false;
    if (wire[0] != 0) {
        length = wire[0];
        at = 1;
    } else {
        if (wire.size() < 3)
            return false;
        length = static_cast<size_t>(wire[1]) << 8 | wire[2];
        at = 3;
    }
    if (length == 0 || wire.size() <= at + length)
        return false;
    found->e.assign(wire.begin() + static_cast<std::ptrdiff_t>(at),
                    wire.begin() + static_cast<std::ptrdiff_t>(at + length));
    found->n.assign(wire.begin() + static_cast<std::ptrdiff_t>(at + length), wire.end());
    return true;
}

// Whether the type token at index type is followed by the three numbers of
// a DNSKEY record (flags, protocol, algorithm), the algorithm into
// *algorithm: prose that names the type is no record.
bool numbers_follow(const std::vector<ZoneToken>& tokens, size_t type, uint32_t* algorithm)
{
    uint32_t flags = 0;
    uint32_t protocol = 0;
    return tokens.size() >= type + 4 && small_number(tokens[type + 1], &flags) &&
           small_number(tokens[type + 2], &protocol) && small_number(tokens[type + 3], algorithm);
}

// The key of one record whose type token is at index type, followed by
// its numbers.
void read_record(const ZoneRecord& record, size_t type, uint32_t algorithm, const RecordVisit& visit)
{
    RecordKey found;
    found.line = record.line;
    found.problem = "damaged DNSKEY record";
    const auto& tokens = record.tokens;
    std::string key;
    for (size_t i = type + 4; i < tokens.size(); ++i)
        key += tokens[i].text;
    std::vector<uint8_t> wire;
    if (record.damaged || tokens.size() < type + 5 || stdkey_base64_decode(key, false, &wire) != 1) {
        visit(found);
        return;
    }
    if (!is_rsa(algorithm)) {
        found.kind = RecordKind::other_algorithm;
        found.problem = nullptr;
    } else if (split_rsa(wire, &found)) {
        found.kind = RecordKind::rsa;
        found.problem = nullptr;
    }
    visit(found);
}

}  // namespace

uint32_t dnskey_read(std::string_view text, const RecordVisit& visit)
{
    uint32_t entries = 0;
    zone_records(text, [&](const ZoneRecord& record) {
        // The type follows the owner, TTL and class, which may be left out:
        // it is among the first four tokens.
        for (size_t i = 0; i < record.tokens.size() && i < 4; ++i) {
            const ZoneToken& token = record.tokens[i];
            uint32_t algorithm = 0;
            if (!token.quoted && (zone_same_word(token.text, "DNSKEY") || zone_same_word(token.text, "CDNSKEY")) &&
                numbers_follow(record.tokens, i, &algorithm)) {
                read_record(record, i, algorithm, visit);
                entries++;
                return;
            }
        }
    });
    return entries;
}
