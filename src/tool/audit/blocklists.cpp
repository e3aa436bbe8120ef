// see blocklists.h
#include "tool/audit/blocklists.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tool/audit/inputs.h"
#include "tool/terminal/ask.h"

// What this file tells its user.
constexpr char MSG_NO_SHIPPED_BLOCKLIST[] =
    "warning: the lists of known-compromised keys were not found; keys are not checked against them\n";
constexpr char MSG_SHIPPED_BLOCKLIST_DAMAGED[] =
    "warning: %s; keys are not checked against the lists of known-compromised keys\n";
constexpr char MSG_BLOCKLIST_FAILED[] = "%s\n";
constexpr char MSG_BLOCKLIST_KEYS_UNREADABLE[] = "some of its keys could not be read";
constexpr char MSG_BLOCKLIST_NO_KEYS[] = "it holds no RSA key";

namespace {

// The bytes looked at to tell a list's form: a page, enough for a dozen
// lines of a text list and 256 records.
constexpr size_t HEAD_SIZE = 4096;

bool text_byte(uint8_t c)
{
    return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\r';
}

bool hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The first line of text that is neither empty nor a comment begins with
// a SHA-256 in hexadecimal, or there is no such line.
bool digest_lines(std::string_view text)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        constexpr size_t DIGITS = 2 * BLOCKLIST_SHA256_SIZE;
        if (line.size() < DIGITS || (line.size() > DIGITS && line[DIGITS] != ' ' && line[DIGITS] != '\t'))
            return false;
        for (size_t i = 0; i < DIGITS; ++i) {
            if (!hex_digit(line[i]))
                return false;
        }
        return true;
    }
    return true;
}

// The whole records of head in order of their digests.
bool records_in_order(std::span<const uint8_t> head)
{
    for (size_t at = BLOCKLIST_RECORD_SIZE; at + BLOCKLIST_RECORD_SIZE <= head.size(); at += BLOCKLIST_RECORD_SIZE) {
        if (std::memcmp(head.data() + at - BLOCKLIST_RECORD_SIZE, head.data() + at, BLOCKLIST_DIGEST_SIZE) > 0)
            return false;
    }
    return true;
}

// Reads the start of a file. 1 with *head filled and *size set; 0 with errno.
int read_head(const char* path, std::vector<uint8_t>* head, uint64_t* size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return 0;
    struct stat info;
    int done = ::fstat(fd, &info) == 0 ? 1 : 0;
    head->resize(HEAD_SIZE);
    size_t got = 0;
    while (done && got < head->size()) {
        const ssize_t n = ::read(fd, head->data() + got, head->size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            done = 0;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    head->resize(got);
    *size = static_cast<uint64_t>(info.st_size);
    return done;
}

// The name of a list of keys: its file or directory without the
// directory it is in and its last extension.
std::string keys_name(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0)
        name = name.substr(0, dot);
    return std::string(name);
}

// The keys of a key file or a directory, read as the audit reads its
// inputs, taken as compromised. Any key that cannot be read fails the
// list: a list read in part would miss keys without a word.
int add_keys(const char* path, Blocklist* blocklist, BlocklistError* error)
{
    AuditInputs read;
    if (audit_read_input(&read, path) != 0 || read.unreadable != 0) {
        *error = {path, MSG_BLOCKLIST_KEYS_UNREADABLE};
        return 0;
    }
    if (read.keys.empty()) {
        *error = {path, MSG_BLOCKLIST_NO_KEYS};
        return 0;
    }
    std::vector<mpz_srcptr> moduli;
    moduli.reserve(read.keys.size());
    for (const AuditedKey& key : read.keys)
        moduli.push_back(key.n.v);
    return blocklist->add_moduli(moduli, keys_name(path), path, error);
}

int add_list(const char* path, Blocklist* blocklist, BlocklistError* error)
{
    struct stat info;
    if (::stat(path, &info) == 0 && S_ISDIR(info.st_mode))
        return add_keys(path, blocklist, error);
    std::vector<uint8_t> head;
    uint64_t size = 0;
    if (!read_head(path, &head, &size)) {
        *error = {path, std::strerror(errno)};
        return 0;
    }
    switch (blocklist_form_of(head, size)) {
    case BlocklistForm::records:
        return blocklist->add_records(path, nullptr, error);
    case BlocklistForm::text:
        return blocklist->add_text(path, {}, error);
    case BlocklistForm::keys:
        break;
    }
    return add_keys(path, blocklist, error);
}

}  // namespace

BlocklistForm blocklist_form_of(std::span<const uint8_t> head, uint64_t size)
{
    bool text = true;
    for (const uint8_t c : head)
        text = text && text_byte(c);
    if (text)
        return digest_lines({reinterpret_cast<const char*>(head.data()), head.size()}) ? BlocklistForm::text
                                                                                         : BlocklistForm::keys;
    if (size > 0 && size % BLOCKLIST_RECORD_SIZE == 0 && records_in_order(head))
        return BlocklistForm::records;
    return BlocklistForm::keys;
}

int audit_load_blocklists(std::span<const char* const> files, Blocklist* blocklist)
{
    BlocklistError error;
    const std::vector<std::string> directories = blocklist_shipped_directories();
    if (!blocklist->add_shipped(directories, &error)) {
        // Not found, error names the first place looked in; found damaged, the file and why.
        if (directories.empty() || error.list == directories[0])
            std::fputs(MSG_NO_SHIPPED_BLOCKLIST, stderr);
        else
            std::fprintf(stderr, MSG_SHIPPED_BLOCKLIST_DAMAGED, terminal_text(blocklist_error_text(error)).c_str());
    }
    for (const char* file : files) {
        if (!add_list(file, blocklist, &error)) {
            std::fprintf(stderr, MSG_BLOCKLIST_FAILED, terminal_text(blocklist_error_text(error)).c_str());
            return 0;
        }
    }
    return 1;
}
