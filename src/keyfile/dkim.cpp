// see dkim.h
#include "keyfile/dkim.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "keyfile/stdkey.h"
#include "keyfile/zone.h"

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// The tags of a DKIM tag list, by name.
struct Tags {
    bool version = false;   // v=DKIM1
    bool has_key_type = false;
    bool has_key = false;
    std::string key_type = "rsa";
    std::string key;        // p=, blanks removed
};

// Reads "name=value; name=value ..."; false when it is no DKIM key record:
// no p= tag, or neither v=DKIM1 first nor a k= tag to say what it is.
bool read_tags(std::string_view list, Tags* tags)
{
    bool first = true;
    while (!list.empty()) {
        const size_t end = list.find(';');
        const std::string_view tag = trimmed(list.substr(0, end));
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        const size_t equals = tag.find('=');
        if (equals == std::string_view::npos) {
            if (!tag.empty())
                return false;
            continue;
        }
        const std::string_view name = trimmed(tag.substr(0, equals));
        const std::string_view value = trimmed(tag.substr(equals + 1));
        if (name == "v")
            tags->version = first && value == "DKIM1";
        else if (name == "k")
            tags->has_key_type = true, tags->key_type = std::string(value);
        else if (name == "p") {
            tags->has_key = true;
            for (const char c : value)
                if (!is_space(c))
                    tags->key.push_back(c);
        }
        first = false;
    }
    return tags->has_key && (tags->version || tags->has_key_type);
}

// The key of one DKIM tag list beginning on line; false when it is none.
bool read_record(std::string_view list, uint32_t line, const RecordVisit& visit)
{
    Tags tags;
    if (!read_tags(list, &tags))
        return false;
    RecordKey found;
    found.line = line;
    if (tags.key.empty()) {
        found.kind = RecordKind::revoked;
        found.problem = "revoked DKIM key (empty p=)";
    } else if (!zone_same_word(tags.key_type, "rsa")) {
        found.kind = RecordKind::other_algorithm;
    } else if (stdkey_base64_decode(tags.key, false, &found.der) == 1) {
        found.kind = RecordKind::rsa_der;
    } else {
        found.problem = "damaged DKIM key (p= is no base64)";
    }
    visit(found);
    return true;
}

// Whether line is a bare tag list: it begins with a tag name (letters,
// digits, '_') and '=', no quote before it.
bool bare_list(std::string_view line)
{
    line = trimmed(line);
    size_t name = 0;
    while (name < line.size() && (std::isalnum(static_cast<unsigned char>(line[name])) != 0 || line[name] == '_'))
        name++;
    const std::string_view rest = trimmed(line.substr(name));
    return name > 0 && std::isalpha(static_cast<unsigned char>(line[0])) != 0 && rest.starts_with("=");
}

// The strings of a TXT record of a zone, joined, when it is one.
bool txt_strings(const ZoneRecord& record, std::string* joined)
{
    bool txt = false;
    for (const ZoneToken& token : record.tokens) {
        if (!token.quoted && zone_same_word(token.text, "TXT"))
            txt = true;
        else if (txt && token.quoted)
            joined->append(token.text);
    }
    return txt;
}

}  // namespace

uint32_t dkim_read(std::string_view text, const RecordVisit& visit)
{
    uint32_t entries = 0;
    // Bare tag lists first: zone syntax would take their ';' for comments.
    std::string zone;
    uint32_t number = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        number++;
        if (bare_list(line) && read_record(line, number, visit)) {
            entries++;
            zone.push_back('\n');
        } else {
            zone.append(line);
            zone.push_back('\n');
        }
        at = end + 1;
    }
    zone_records(zone, [&](const ZoneRecord& record) {
        std::string joined;
        if (txt_strings(record, &joined) && read_record(joined, record.line, visit))
            entries++;
    });
    return entries;
}
