// Records of a DNS zone file, as the DKIM and DNSKEY readers take them: one
// record a line, or over several lines inside parentheses; ';' outside
// quotes begins a comment; a quoted string is one token, its quotes
// removed and its escapes (\" \\ \DDD) resolved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct ZoneToken {
    std::string text;
    bool quoted;
};

struct ZoneRecord {
    uint32_t line;  // the line the record begins on
    std::vector<ZoneToken> tokens;
    bool damaged;   // a quote or parenthesis left open at the end of the text
};

// Calls visit for each record of text that has any token, in order. A
// record whose tokens outgrow 64 KiB of text is no record and is dropped.
void zone_records(std::string_view text, const std::function<void(const ZoneRecord&)>& visit);

// Whether a and b are equal, ignoring ASCII case.
bool zone_same_word(std::string_view a, std::string_view b);
