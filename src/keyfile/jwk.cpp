// see jwk.h
#include "keyfile/jwk.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "keyfile/stdkey.h"

namespace {

enum class JsonType : uint8_t { null, boolean, number, string, array, object };

struct JsonValue {
    JsonType type = JsonType::null;
    uint32_t line = 0;
    std::string text;  // a string's value
    std::vector<std::pair<std::string, JsonValue>> members;
    std::vector<JsonValue> items;

    const JsonValue* member(std::string_view name) const
    {
        for (const auto& [key, value] : members)
            if (key == name)
                return &value;
        return nullptr;
    }
    // Private members' text is wiped when the value goes.
    ~JsonValue() { secure_wipe(text.data(), text.size()); }
    JsonValue() = default;
    JsonValue(JsonValue&&) = default;
    JsonValue& operator=(JsonValue&&) = default;
};

// A strict reader of JSON (RFC 8259): no comments, no trailing commas, no
// bytes after the value but blanks.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    bool document(JsonValue* out)
    {
        return value(out, 0) && (skip_blanks(), at_ == text_.size());
    }

private:
    std::string_view text_;
    size_t at_ = 0;
    uint32_t line_ = 1;

    void skip_blanks()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' ||
                                      text_[at_] == '\n')) {
            if (text_[at_] == '\n')
                line_++;
            at_++;
        }
    }

    bool take(char c)
    {
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == c) {
            at_++;
            return true;
        }
        return false;
    }

    bool word(std::string_view w)
    {
        if (text_.substr(at_, w.size()) != w)
            return false;
        at_ += w.size();
        return true;
    }

    bool value(JsonValue* out, uint32_t depth)
    {
        if (depth > JWK_MAX_DEPTH)
            return false;
        skip_blanks();
        out->line = line_;
        if (at_ >= text_.size())
            return false;
        const char c = text_[at_];
        if (c == '{')
            return object(out, depth);
        if (c == '[')
            return array(out, depth);
        if (c == '"') {
            out->type = JsonType::string;
            return string(&out->text);
        }
        if (c == 't' || c == 'f') {
            out->type = JsonType::boolean;
            return word(c == 't' ? "true" : "false");
        }
        if (c == 'n')
            return word("null");
        out->type = JsonType::number;
        return number();
    }

    bool object(JsonValue* out, uint32_t depth)
    {
        out->type = JsonType::object;
        at_++;
        if (take('}'))
            return true;
        do {
            skip_blanks();
            std::string name;
            JsonValue member;
            if (at_ >= text_.size() || text_[at_] != '"' || !string(&name) || !take(':') ||
                !value(&member, depth + 1))
                return false;
            out->members.emplace_back(std::move(name), std::move(member));
        } while (take(','));
        return take('}');
    }

    bool array(JsonValue* out, uint32_t depth)
    {
        out->type = JsonType::array;
        at_++;
        if (take(']'))
            return true;
        do {
            JsonValue item;
            if (!value(&item, depth + 1))
                return false;
            out->items.push_back(std::move(item));
        } while (take(','));
        return take(']');
    }

    bool digits()
    {
        const size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            at_++;
        return at_ > start;
    }

    bool number()
    {
        if (at_ < text_.size() && text_[at_] == '-')
            at_++;
        if (at_ < text_.size() && text_[at_] == '0')
            at_++;
        else if (!digits())
            return false;
        if (at_ < text_.size() && text_[at_] == '.' && (++at_, !digits()))
            return false;
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            at_++;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
                at_++;
            return digits();
        }
        return true;
    }

    bool hex4(uint32_t* value)
    {
        if (at_ + 4 > text_.size())
            return false;
        *value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            *value = *value * 16 + static_cast<uint32_t>(digit);
        }
        return true;
    }

    static void put_utf8(uint32_t code, std::string* out)
    {
        if (code < 0x80) {
            out->push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out->push_back(static_cast<char>(0xc0 | (code >> 6)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else if (code < 0x10000) {
            out->push_back(static_cast<char>(0xe0 | (code >> 12)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else {
            out->push_back(static_cast<char>(0xf0 | (code >> 18)));
            out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
        }
    }

    // A \u escape (the backslash and 'u' taken), a surrogate pair whole.
    bool unicode(std::string* out)
    {
        uint32_t code = 0;
        if (!hex4(&code))
            return false;
        if (code >= 0xdc00 && code <= 0xdfff)
            return false;
        if (code >= 0xd800 && code <= 0xdbff) {
            uint32_t low = 0;
            if (!word("\\u") || !hex4(&low) || low < 0xdc00 || low > 0xdfff)
                return false;
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        }
        put_utf8(code, out);
        return true;
    }

    bool string(std::string* out)
    {
        at_++;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (at_ >= text_.size())
                return false;
            const char e = text_[at_++];
            constexpr std::string_view FROM = "\"\\/bfnrt";
            constexpr std::string_view TO = "\"\\/\b\f\n\r\t";
            const size_t which = FROM.find(e);
            if (which != std::string_view::npos)
                out->push_back(TO[which]);
            else if (e != 'u' || !unicode(out))
                return false;
        }
        return false;
    }
};

// A member that must be a base64url string, decoded into out.
bool number_member(const JsonValue& key, std::string_view name, std::vector<uint8_t>* out)
{
    const JsonValue* value = key.member(name);
    return value != nullptr && value->type == JsonType::string &&
           stdkey_base64_decode(value->text, true, out) == 1;
}

// One JWK object as a record key.
void read_key(const JsonValue& key, std::string part, const RecordVisit& visit)
{
    RecordKey found;
    found.line = key.line;
    found.part = std::move(part);
    const JsonValue* kty = key.member("kty");
    if (key.type != JsonType::object || kty == nullptr || kty->type != JsonType::string) {
        found.problem = "JWK without a key type";
    } else if (kty->text != "RSA") {
        found.kind = RecordKind::other_algorithm;
    } else if (!number_member(key, "n", &found.n) || !number_member(key, "e", &found.e)) {
        found.problem = "damaged JWK";
    } else {
        found.kind = RecordKind::rsa;
        // A key of more than two primes ("oth") gives its public part alone.
        found.has_private = key.member("oth") == nullptr && number_member(key, "d", &found.d.bytes) &&
                            number_member(key, "p", &found.p.bytes) && number_member(key, "q", &found.q.bytes);
    }
    visit(found);
}

void damaged(const char* problem, const RecordVisit& visit)
{
    RecordKey found;
    found.line = 1;
    found.problem = problem;
    visit(found);
}

}  // namespace

bool jwk_looks_like(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '{';
}

uint32_t jwk_read(std::string_view text, bool in_walk, const RecordVisit& visit)
{
    JsonValue document;
    const bool valid = text.size() <= JWK_MAX_SIZE && JsonReader(text).document(&document);
    if (!valid && in_walk)
        return 0;
    if (!valid) {
        damaged("damaged JSON", visit);
        return 1;
    }
    const JsonValue* keys = document.member("keys");
    if (keys == nullptr) {
        if (document.member("kty") == nullptr)
            return 0;
        read_key(document, {}, visit);
        return 1;
    }
    if (keys->type != JsonType::array) {
        if (in_walk)
            return 0;
        damaged("JWK set whose keys are no array", visit);
        return 1;
    }
    uint32_t index = 0;
    for (const JsonValue& key : keys->items)
        read_key(key, "keys[" + std::to_string(index++) + "]", visit);
    return index;
}
