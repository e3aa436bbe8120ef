// see anykey.h
#include "keyfile/anykey.h"

#include <gmp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "keyfile/keyfile.h"
#include "keyfile/publine.h"
#include "keyfile/stdkey.h"
#include "support/xmalloc.h"

namespace {

constexpr std::string_view PEM_BEGIN = "-----BEGIN ";
constexpr std::string_view PEM_END = "-----END ";
constexpr std::string_view PEM_DASHES = "-----";

struct LabelFormat {
    std::string_view label;
    AnykeyFormat format;
};

constexpr LabelFormat LABEL_FORMATS[] = {
    {"PUBLIC KEY", AnykeyFormat::pem_public},
    {"RSA PUBLIC KEY", AnykeyFormat::pem_rsa_public},
    {"PRIVATE KEY", AnykeyFormat::pem_private},
    {"ENCRYPTED PRIVATE KEY", AnykeyFormat::pem_private},
    {"RSA PRIVATE KEY", AnykeyFormat::pem_rsa_private},
    {"CERTIFICATE", AnykeyFormat::certificate},
};

std::string_view text_of(std::span<const uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

uint32_t read_key_file(std::span<const uint8_t> bytes, const AnykeyVisit& visit)
{
    AnykeyEntry entry{AnykeyFormat::key_file, 1, nullptr, nullptr, nullptr, nullptr};
    if (!keyfile_clear_part_whole(bytes)) {
        entry.problem = "damaged key file";
        visit(entry);
        return 1;
    }
    RSAPublicKey key;
    char* comment = nullptr;
    keyfile_parse_public(bytes, &key, &comment);
    entry.key = &key;
    entry.comment = comment;
    visit(entry);
    xfree(comment);
    rsa_clear_public_key(&key);
    return 1;
}

// One public key line; a line that does not parse is an entry with a problem.
void read_public_line(std::string_view line, uint32_t number, const AnykeyVisit& visit)
{
    AnykeyEntry entry{AnykeyFormat::public_line, number, nullptr, nullptr, nullptr, nullptr};
    RSAPublicKey key;
    char* comment = nullptr;
    if (!keyfile_parse_public_line(line.data(), line.size(), &key, &comment)) {
        entry.problem = "not a public key line";
        visit(entry);
        return;
    }
    entry.key = &key;
    entry.comment = comment;
    visit(entry);
    xfree(comment);
    rsa_clear_public_key(&key);
}

// Whether any line of text is a public key line: text with none is not
// taken for a list of them with every line damaged.
bool holds_public_line(std::string_view text)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        RSAPublicKey key;
        if (keyfile_parse_public_line(line.data(), line.size(), &key, nullptr)) {
            rsa_clear_public_key(&key);
            return true;
        }
    }
    return false;
}

uint32_t read_public_lines(std::string_view text, const AnykeyVisit& visit)
{
    if (!holds_public_line(text))
        return 0;
    uint32_t entries = 0;
    uint32_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        number++;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        read_public_line(line, number, visit);
        entries++;
    }
    return entries;
}

// Hands over the key of one PEM block whose label holds a key.
void read_pem_block(const LabelFormat& kind, std::span<const uint8_t> block, uint32_t line,
                    const AnykeyVisit& visit)
{
    AnykeyEntry entry{kind.format, line, nullptr, nullptr, nullptr, nullptr};
    RSAPublicKey key;
    RSAPrivateKey values;
    bool has_private = false;
    StdkeyError error;
    switch (stdkey_read_pem_block(kind.label, block, &key, &values, &has_private, &error)) {
    case StdkeyBlockRead::key:
        entry.key = &key;
        entry.private_values = has_private ? &values : nullptr;
        visit(entry);
        rsa_clear_public_key(&key);
        if (has_private)
            rsa_clear_private_key(&values);
        return;
    case StdkeyBlockRead::encrypted:
        entry.problem = "encrypted private key";
        break;
    case StdkeyBlockRead::not_rsa:
        entry.problem = "not an RSA key";
        break;
    case StdkeyBlockRead::unreadable:
    case StdkeyBlockRead::not_a_key:
        entry.problem = "damaged PEM block";
        break;
    }
    visit(entry);
}

const LabelFormat* format_of_label(std::string_view label)
{
    for (const LabelFormat& kind : LABEL_FORMATS)
        if (kind.label == label)
            return &kind;
    return nullptr;
}

// Walks the PEM blocks of text: each runs from a "-----BEGIN <label>-----"
// line to the matching "-----END <label>-----" line; text between blocks
// is ignored, as PEM readers do.
uint32_t read_pem_blocks(std::span<const uint8_t> bytes, const AnykeyVisit& visit)
{
    const std::string_view text = text_of(bytes);
    uint32_t entries = 0;
    size_t at = 0;
    while ((at = text.find(PEM_BEGIN, at)) != std::string_view::npos) {
        const size_t label_at = at + PEM_BEGIN.size();
        const size_t label_end = text.find(PEM_DASHES, label_at);
        const size_t line_end = text.find('\n', label_at);
        if (label_end == std::string_view::npos || label_end > line_end)
            break;
        const std::string_view label = text.substr(label_at, label_end - label_at);
        const std::string end_line = std::string(PEM_END) + std::string(label) + std::string(PEM_DASHES);
        size_t end = text.find(end_line, label_end);
        const uint32_t line = static_cast<uint32_t>(std::count(text.begin(), text.begin() + at, '\n')) + 1;
        const LabelFormat* kind = format_of_label(label);
        if (end == std::string_view::npos) {
            end = text.size();
        } else {
            end += end_line.size();
        }
        if (kind != nullptr) {
            read_pem_block(*kind, bytes.subspan(at, end - at), line, visit);
            entries++;
        }
        at = end;
    }
    return entries;
}

}  // namespace

const char* anykey_format_name(AnykeyFormat format)
{
    switch (format) {
    case AnykeyFormat::key_file:
        return "keyfile";
    case AnykeyFormat::public_line:
        return "pub";
    case AnykeyFormat::pem_public:
        return "pem-public";
    case AnykeyFormat::pem_rsa_public:
        return "pem-rsa-public";
    case AnykeyFormat::pem_private:
        return "pem-private";
    case AnykeyFormat::pem_rsa_private:
        return "pem-rsa-private";
    case AnykeyFormat::certificate:
        return "certificate";
    }
    return "unknown";
}

uint32_t anykey_read_all(std::span<const uint8_t> bytes, const AnykeyVisit& visit)
{
    if (keyfile_has_magic(bytes.data(), static_cast<uint32_t>(bytes.size())))
        return read_key_file(bytes, visit);
    const std::string_view text = text_of(bytes);
    if (text.find(PEM_BEGIN) != std::string_view::npos)
        return read_pem_blocks(bytes, visit);
    // Public key lines are text: a zero byte means something else.
    if (text.find('\0') != std::string_view::npos)
        return 0;
    return read_public_lines(text, visit);
}
