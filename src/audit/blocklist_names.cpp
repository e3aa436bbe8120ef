// The names of a list's ids from its JSON file (blocklist_read_names in
// blocklist.h): a small parser of the whole JSON grammar, bounded in depth,
// that keeps only what names an id.
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "audit/blocklist.h"

namespace {

constexpr int MAX_DEPTH = 32;
constexpr size_t MAX_NAME = 64;

// What the parser keeps of an object of one list: its "id" (-1 when
// absent or not a small integer) and its "name".
struct Entry {
    long id = -1;
    std::string name;
    bool has_name = false;
};

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // The whole text as one JSON value, filling names.
    bool document(std::array<std::string, 256>* names)
    {
        names_ = names;
        skip();
        if (!top())
            return false;
        skip();
        return at_ == text_.size();
    }

private:
    bool top()
    {
        if (!consume('{'))
            return false;
        return members([this](const std::string& key) {
            if (key == "blocklists")
                return lists();
            return value(1);
        });
    }

    // The value of "blocklists": an object by id or an array of objects.
    bool lists()
    {
        skip();
        if (peek() == '{') {
            ++at_;
            return members([this](const std::string& key) {
                Entry entry;
                if (!list_entry(&entry))
                    return false;
                entry.id = small_id(key);
                return keep(entry);
            });
        }
        if (peek() == '[') {
            ++at_;
            return items([this] {
                Entry entry;
                return list_entry(&entry) && keep(entry);
            });
        }
        return value(2);
    }

    // One list's object, or any other value (kept as nothing).
    bool list_entry(Entry* entry)
    {
        skip();
        if (peek() != '{')
            return value(3);
        ++at_;
        return members([this, entry](const std::string& key) {
            skip();
            if (key == "name" && peek() == '"') {
                entry->has_name = true;
                return string(&entry->name);
            }
            if (key == "id" && peek() >= '0' && peek() <= '9') {
                const size_t start = at_;
                if (!number())
                    return false;
                entry->id = small_id(text_.substr(start, at_ - start));
                return true;
            }
            return value(4);
        });
    }

    bool keep(const Entry& entry)
    {
        if (!entry.has_name || entry.id < 0)
            return true;
        if (entry.name.empty() || entry.name.size() > MAX_NAME)
            return false;
        for (const char c : entry.name) {
            if (!blocklist_name_char(c))
                return false;
        }
        (*names_)[static_cast<size_t>(entry.id)] = entry.name;
        return true;
    }

    static long small_id(std::string_view digits)
    {
        if (digits.empty() || digits.size() > 3)
            return -1;
        long id = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return -1;
            id = id * 10 + (c - '0');
        }
        return id < 256 ? id : -1;
    }

    // The members of an object whose '{' was read, each value read by
    // member(key).
    template <typename F>
    bool members(F member)
    {
        skip();
        if (consume('}'))
            return true;
        for (;;) {
            std::string key;
            skip();
            if (peek() != '"' || !string(&key))
                return false;
            skip();
            if (!consume(':') || !member(key))
                return false;
            skip();
            if (consume('}'))
                return true;
            if (!consume(','))
                return false;
        }
    }

    // The items of an array whose '[' was read.
    template <typename F>
    bool items(F item)
    {
        skip();
        if (consume(']'))
            return true;
        for (;;) {
            if (!item())
                return false;
            skip();
            if (consume(']'))
                return true;
            if (!consume(','))
                return false;
        }
    }

    // Any value, kept as nothing.
    bool value(int depth)
    {
        if (depth > MAX_DEPTH)
            return false;
        skip();
        const char c = peek();
        if (c == '{') {
            ++at_;
            return members([this, depth](const std::string&) { return value(depth + 1); });
        }
        if (c == '[') {
            ++at_;
            return items([this, depth] { return value(depth + 1); });
        }
        if (c == '"') {
            std::string ignored;
            return string(&ignored);
        }
        if (c == '-' || (c >= '0' && c <= '9'))
            return number();
        return word("true") || word("false") || word("null");
    }

    bool string(std::string* out)
    {
        ++at_;  // the opening quote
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
            const char escaped = text_[at_++];
            if (escaped == 'u') {
                // Kept as '?': a name with an escaped character is refused
                // by keep() in any case.
                for (int i = 0; i < 4; ++i, ++at_) {
                    if (at_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_])))
                        return false;
                }
                out->push_back('?');
            } else if (std::string_view("\"\\/bfnrt").find(escaped) != std::string_view::npos) {
                out->push_back(escaped == '"' || escaped == '\\' || escaped == '/' ? escaped : '?');
            } else {
                return false;
            }
        }
        return false;
    }

    bool number()
    {
        const size_t start = at_;
        if (peek() == '-')
            ++at_;
        size_t digits = 0;
        while (at_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' ||
                                      text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+' ||
                                      text_[at_] == '-')) {
            digits += std::isdigit(static_cast<unsigned char>(text_[at_])) ? 1 : 0;
            ++at_;
        }
        return digits > 0 && at_ > start;
    }

    bool word(std::string_view w)
    {
        if (text_.substr(at_, w.size()) != w)
            return false;
        at_ += w.size();
        return true;
    }

    void skip()
    {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    bool consume(char c)
    {
        if (peek() != c)
            return false;
        ++at_;
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
    std::array<std::string, 256>* names_ = nullptr;
};

}  // namespace

int blocklist_read_names(std::string_view json, std::array<std::string, 256>* names)
{
    std::array<std::string, 256> read = *names;
    Parser parser(json);
    if (!parser.document(&read))
        return 0;
    *names = std::move(read);
    return 1;
}
