// see zone.h
#include "keyfile/zone.h"

#include <cctype>

namespace {

// The most text one record may hold: a DNSKEY or DKIM record takes a few
// kilobytes at most, and a parenthesis or quote left open in a file that
// is no zone must not gather the rest of it, token by token, into one.
constexpr size_t ZONE_RECORD_MAX_BYTES = 64 * 1024;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Where a zone record is being read: the record so far, and the state the
// characters before left it in.
struct ZoneReader {
    ZoneRecord record{0, {}, false};
    std::string token;
    bool in_token = false;
    bool quoted = false;
    bool comment = false;
    int depth = 0;
    size_t bytes = 0;  // the text of the record's tokens so far

    void end_token()
    {
        if (in_token) {
            record.tokens.push_back({token, quoted});
            bytes += token.size();
        }
        token.clear();
        in_token = false;
        quoted = false;
    }

    // Drops the record being read, which outgrew what a record may hold.
    void drop()
    {
        record.tokens.clear();
        token.clear();
        in_token = false;
        quoted = false;
        depth = 0;
        bytes = 0;
    }
};

// A \DDD or \X escape inside a quoted string at text[at] ('\\'); returns
// the characters it took.
size_t escape_at(std::string_view text, size_t at, std::string* out)
{
    if (at + 3 < text.size() + 0 && std::isdigit(static_cast<unsigned char>(text[at + 1])) &&
        std::isdigit(static_cast<unsigned char>(text[at + 2])) && std::isdigit(static_cast<unsigned char>(text[at + 3]))) {
        const int value = (text[at + 1] - '0') * 100 + (text[at + 2] - '0') * 10 + (text[at + 3] - '0');
        out->push_back(static_cast<char>(value & 0xff));
        return 4;
    }
    if (at + 1 < text.size() && text[at + 1] != '\n') {
        out->push_back(text[at + 1]);
        return 2;
    }
    return 1;
}

}  // namespace

bool zone_same_word(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

void zone_records(std::string_view text, const std::function<void(const ZoneRecord&)>& visit)
{
    ZoneReader reader;
    uint32_t line = 1;
    const auto finish = [&](bool damaged) {
        reader.end_token();
        reader.record.damaged = damaged;
        if (!reader.record.tokens.empty())
            visit(reader.record);
        reader.record.tokens.clear();
        reader.depth = 0;
        reader.bytes = 0;
    };
    for (size_t at = 0; at < text.size();) {
        if (reader.bytes + reader.token.size() > ZONE_RECORD_MAX_BYTES)
            reader.drop();
        const char c = text[at];
        if (reader.record.tokens.empty() && !reader.in_token && reader.depth == 0)
            reader.record.line = line;
        if (reader.quoted && reader.in_token) {
            if (c == '"') {
                reader.record.tokens.push_back({reader.token, true});
                reader.bytes += reader.token.size();
                reader.token.clear();
                reader.in_token = false;
                reader.quoted = false;
                at++;
                continue;
            }
            if (c == '\n')
                line++;
            if (c == '\\') {
                at += escape_at(text, at, &reader.token);
                continue;
            }
            reader.token.push_back(c);
            at++;
            continue;
        }
        at++;
        if (c == '\n') {
            line++;
            reader.comment = false;
            reader.end_token();
            if (reader.depth == 0)
                finish(false);
            continue;
        }
        if (reader.comment)
            continue;
        if (c == ';') {
            reader.end_token();
            reader.comment = true;
        } else if (c == '"') {
            reader.end_token();
            reader.in_token = true;
            reader.quoted = true;
        } else if (c == '(' || c == ')') {
            reader.end_token();
            reader.depth += c == '(' ? 1 : -1;
            if (reader.depth < 0)
                reader.depth = 0;
        } else if (is_blank(c)) {
            reader.end_token();
        } else {
            reader.in_token = true;
            reader.token.push_back(c);
        }
    }
    finish(reader.depth != 0 || reader.quoted);
}
