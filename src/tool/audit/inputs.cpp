// see inputs.h
#include "tool/audit/inputs.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "audit/moduli_reader.h"
#include "keyfile/anykey.h"
#include "keyfile/buffer.h"
#include "tool/input/input.h"
#include "tool/input/walk.h"
#include "tool/messages.h"
#include "tool/output/json.h"
#include "tool/terminal/ask.h"

// What this file tells its user.
constexpr char MSG_AUDIT_BAD_LINE[] = "%s:%llu: %s\n";
constexpr char MSG_AUDIT_MEMORY_FULL[] =
    "reading stopped after this line: the keys read take all the memory the run may use (--max-memory)";
constexpr char MSG_AUDIT_NO_KEYS[] = "No keys to check: the inputs hold none.\n";
constexpr char MSG_AUDIT_NO_ROOM[] =
    "not read: it does not fit beside the keys read in the memory the run may use (--max-memory)";
constexpr char MSG_NO_KNOWN_PRIMES[] =
    "warning: the lists of known shared primes were not found; keys are not checked against them\n";

namespace {

// With JSON, an input's error as an object with an error member on standard output.
void say_json_error(const AuditInputs& inputs, const std::string& file, uint64_t line, const std::string& reason)
{
    if (!inputs.json)
        return;
    std::string json = "{" + json_text_members("file", file);
    if (line != 0)
        json += ",\"line\":" + std::to_string(line);
    std::fputs((json + ",\"error\":" + json_string(reason) + "}\n").c_str(), stdout);
}

// A file of keys may hold many public key lines or PEM blocks.
constexpr uint32_t AUDIT_FILE_MAX_SIZE = 256u << 20;

// Bytes each file read takes in the set that keeps it from being read again
// (a tree of a million files holds tens of megabytes there).
constexpr uint64_t FILE_TAKEN_BYTES = 48;

// Bytes the note of a key's part takes besides its text (the index by key).
constexpr uint64_t KEY_PART_BYTES = 32;

// The memory one key found in a file takes as a record of the run.
uint64_t entry_bytes(const AnykeyEntry& entry)
{
    const uint64_t bits = mpz_sizeinbase(entry.key->n, 2);
    return audit_run_key_bytes(bits, true) + (entry.private_values != nullptr ? 3 * audit_number_bytes(bits) : 0);
}

// Whether one more key fits in the memory of the run beside the keys read
// and the bytes of the file being read (the list of records may double).
bool key_fits(const AuditInputs& inputs, const AnykeyEntry& entry, uint64_t reading)
{
    if (inputs.max_memory == 0)
        return true;
    const bool grows = inputs.keys.size() == inputs.keys.capacity();
    const uint64_t held = inputs.held_bytes + reading + entry_bytes(entry) +
                          (grows ? audit_record_list_growth(inputs.keys.size()) : 0);
    return held <= inputs.max_memory;
}

// Says where reading stopped for memory (line 0: the file was not read at
// all) and that later inputs are not read. Returns the status bits.
int say_memory_full(AuditInputs* inputs, const char* file, uint64_t line, uint64_t floor)
{
    const char* reason = line == 0 ? MSG_AUDIT_NO_ROOM : MSG_AUDIT_MEMORY_FULL;
    if (line == 0)
        std::fprintf(stderr, MSG_SYSTEM_ERROR, terminal_text(file).c_str(), reason);
    else
        std::fprintf(stderr, MSG_AUDIT_BAD_LINE, terminal_text(file).c_str(), static_cast<unsigned long long>(line),
                     reason);
    audit_say_unreadable(inputs, file, line, reason);
    inputs->cut_short = true;
    inputs->unread_floor = std::max(inputs->unread_floor, floor);
    return AUDIT_STATUS_UNREADABLE;
}

// The least memory with which a file that was too large for its share
// would have been read: what is held, and twice its size (a stream's is
// not known: more than what was read of it).
uint64_t unread_file_floor(const AuditInputs& inputs, const char* file, uint64_t limit)
{
    struct stat info;
    const bool regular = std::strcmp(file, "-") != 0 && ::stat(file, &info) == 0 && S_ISREG(info.st_mode);
    const uint64_t size = regular ? static_cast<uint64_t>(info.st_size) : limit + 1;
    return inputs.held_bytes + audit_record_list_growth(inputs.keys.size()) + 2 * size;
}

// One key found in a file, added to the run.
void add_entry(AuditInputs* inputs, uint32_t source, const AnykeyEntry& entry)
{
    AuditedKey key;
    key.source = source;
    key.line = entry.line;
    key.format = anykey_format_name(entry.format);
    key.whole_input = entry.format == AnykeyFormat::key_file;
    if (entry.algorithm_note != nullptr)
        key.algorithm = entry.algorithm_note;
    mpz_set(key.n.v, entry.key->n);
    key.e.emplace(entry.key->e);
    if (entry.private_values != nullptr) {
        key.private_values = std::make_unique<AuditPrivateValues>();
        mpz_set(key.private_values->d.v, entry.private_values->d);
        mpz_set(key.private_values->p.v, entry.private_values->p);
        mpz_set(key.private_values->q.v, entry.private_values->q);
    }
    uint64_t certificate_bytes = 0;
    if (entry.certificate != nullptr) {
        const AnykeyCertificate& from = *entry.certificate;
        key.certificate = std::make_unique<AuditCertificate>(AuditCertificate{
            std::string(from.subject), std::string(from.issuer), std::string(from.serial),
            std::string(from.not_after)});
        certificate_bytes = sizeof(AuditCertificate) + from.subject.size() + from.issuer.size() +
                            from.serial.size() + from.not_after.size();
    }
    uint32_t part = 0;
    if (entry.part != nullptr) {
        inputs->parts.emplace_back(entry.part);
        part = static_cast<uint32_t>(inputs->parts.size());
        inputs->held_bytes += sizeof(std::string) + inputs->parts.back().size() + KEY_PART_BYTES;
    }
    if (audit_key_seen_before(inputs, &key, certificate_bytes, part))
        return;
    if (part != 0)
        inputs->key_parts.emplace(inputs->keys.size(), part);
    const uint64_t bits = mpz_sizeinbase(key.n.v, 2);
    inputs->held_bytes += entry_bytes(entry) + certificate_bytes;
    inputs->max_bits = std::max(inputs->max_bits, bits);
    inputs->keys.push_back(std::move(key));
}

// Where a file came from: named on the command line, or found in a
// directory that was (where files that hold no key are left alone).
enum class Found : uint8_t { named, in_walk };

// What the entries of one file came to.
struct FileTally {
    uint64_t keys = 0;
    uint64_t other_algorithms = 0;
    uint64_t encrypted = 0;
    std::string not_key;  // what the first structure without a key was, if any
    uint32_t not_key_line = 0;
};

// Counts what a file held besides RSA keys. An encrypted private key beside
// a key in the clear is taken to be checked through it (as this tool's own
// key files carry the public half); alone, it is counted as not checked. A
// file named directly whose structures hold no key at all is said to be
// none.
void account_file(AuditInputs* inputs, const char* file, Found found, const FileTally& tally)
{
    inputs->other_algorithms += tally.other_algorithms;
    if (tally.keys == 0)
        inputs->encrypted_unchecked += tally.encrypted;
    const bool held_any = tally.keys + tally.other_algorithms + tally.encrypted > 0;
    if (!tally.not_key.empty() && !held_any && found == Found::named) {
        std::fprintf(stderr, MSG_ENTRY_PROBLEM, terminal_text(file).c_str(), tally.not_key_line,
                     tally.not_key.c_str());
        inputs->not_keys++;
    }
}

// Reads every key of one file. Returns the status bits of what could not
// be read.
int read_key_file(AuditInputs* inputs, const char* file, Found found)
{
    if (!inputs->files_taken.take(file)) {
        inputs->read_already++;
        return 0;
    }
    inputs->held_bytes += FILE_TAKEN_BYTES;
    // Once memory is full, no later input is read: the run says it holds part of the keys.
    if (inputs->cut_short)
        return 0;
    const uint64_t share =
        audit_read_share(inputs->max_memory, inputs->held_bytes + audit_record_list_growth(inputs->keys.size()));
    const auto limit = static_cast<uint32_t>(std::min<uint64_t>(share, AUDIT_FILE_MAX_SIZE));
    ScopedBuffer bytes;
    FileIdentity identity;
    const ReadResult read = input_read(file, limit, bytes.get(), &identity);
    if (read == READ_TOO_BIG && limit < AUDIT_FILE_MAX_SIZE)
        return say_memory_full(inputs, file, 0, unread_file_floor(*inputs, file, limit));
    if (read == READ_TOO_BIG && found == Found::in_walk)
        return 0;
    if (read != READ_OK) {
        const int read_errno = errno;
        input_say_failure(console_data_command(), file, read);
        audit_say_unreadable(inputs, file, 0, input_failure_reason(read, read_errno));
        return AUDIT_STATUS_UNREADABLE;
    }
    const auto source = static_cast<uint32_t>(inputs->sources.size());
    inputs->sources.push_back(file);
    AuditInputErrors errors(inputs, file);
    FileTally tally;
    const AnykeyReading reading = found == Found::in_walk ? AnykeyReading::in_walk : AnykeyReading::named;
    // The keys past the one that would overfill the memory are not taken.
    uint64_t last_line = 0;
    bool full = false;
    const uint64_t held_reading = bytes.get()->allocated;
    const uint32_t entries = anykey_read_all(bytes.span(), [&](const AnykeyEntry& entry) {
        if (full)
            return;
        switch (entry.kind) {
        case AnykeyKind::key:
            full = !key_fits(*inputs, entry, held_reading);
            if (full)
                return;
            tally.keys++;
            add_entry(inputs, source, entry);
            last_line = entry.line;
            return;
        case AnykeyKind::other_algorithm:
            tally.other_algorithms++;
            return;
        case AnykeyKind::encrypted:
            tally.encrypted++;
            return;
        case AnykeyKind::not_key:
            if (tally.not_key.empty()) {
                tally.not_key = entry.problem;
                tally.not_key_line = entry.line;
            }
            return;
        case AnykeyKind::damaged:
            errors.add(entry.line, entry.problem);
            return;
        }
    }, reading, inputs->passphrase);
    if (full) {
        account_file(inputs, file, found, tally);
        const int status = errors.finish();
        return status | say_memory_full(inputs, file, last_line, inputs->held_bytes + held_reading);
    }
    if (entries == 0 && found == Found::in_walk)
        return 0;
    if (entries == 0) {
        std::fprintf(stderr, MSG_NOT_KEYS, terminal_text(file).c_str());
        inputs->not_keys++;
        return 0;
    }
    account_file(inputs, file, found, tally);
    return errors.finish();
}

// Bytes a key with an exponent takes in the index of keys met, and each
// further place of a key met again.
constexpr uint64_t KEY_INDEX_BYTES = 48;
constexpr uint64_t KEY_PLACE_BYTES = 64;

uint64_t key_hash(const AuditedKey& key, uint64_t seed)
{
    uint64_t h = seed;
    for (mpz_srcptr x : {static_cast<mpz_srcptr>(key.n.v), static_cast<mpz_srcptr>(key.e->v)}) {
        h ^= mpz_size(x);
        for (size_t i = 0; i < mpz_size(x); ++i) {
            h ^= mpz_getlimbn(x, static_cast<mp_size_t>(i));
            h *= 0xFF51AFD7ED558CCDULL;
            h ^= h >> 32;
        }
    }
    return h;
}

bool same_private_values(const AuditPrivateValues& a, const AuditPrivateValues& b)
{
    const bool same_primes = (mpz_cmp(a.p.v, b.p.v) == 0 && mpz_cmp(a.q.v, b.q.v) == 0) ||
                             (mpz_cmp(a.p.v, b.q.v) == 0 && mpz_cmp(a.q.v, b.p.v) == 0);
    return same_primes && mpz_cmp(a.d.v, b.d.v) == 0;
}

// Whether key is the same key as earlier, with nothing of its own to report.
bool same_key(const AuditedKey& earlier, const AuditedKey& key)
{
    if (mpz_cmp(earlier.n.v, key.n.v) != 0 || !earlier.e || mpz_cmp(earlier.e->v, key.e->v) != 0)
        return false;
    return !earlier.private_values || !key.private_values ||
           same_private_values(*earlier.private_values, *key.private_values);
}

}  // namespace

const std::string& AuditInputs::part(uint32_t number) const
{
    static const std::string none;
    return number == 0 || number > parts.size() ? none : parts[number - 1];
}

AuditPlace AuditInputs::first_place(const AuditedKey& key) const
{
    AuditPlace place{key.source, key.line, key.whole_input, 0};
    const std::less<const AuditedKey*> before;
    if (!key_parts.empty() && !before(&key, keys.data()) && before(&key, keys.data() + keys.size())) {
        const auto found = key_parts.find(static_cast<size_t>(&key - keys.data()));
        if (found != key_parts.end())
            place.part = found->second;
    }
    return place;
}

std::string AuditInputs::name(const AuditedKey& key) const
{
    return name(first_place(key));
}

std::string AuditInputs::name(const AuditPlace& place) const
{
    const std::string& file = sources[place.source];
    const std::string& of = part(place.part);
    const std::string named = place.whole_input ? file : file + ":" + std::to_string(place.line);
    return of.empty() ? named : named + " (" + of + ")";
}

uint64_t audit_key_hash_seed()
{
    uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
               (static_cast<uint64_t>(::getpid()) << 48);
    }
    return seed ^ 0x9E3779B97F4A7C15ULL;
}

bool audit_key_seen_before(AuditInputs* inputs, AuditedKey* key, uint64_t certificate_bytes, uint32_t part)
{
    if (!key->e)
        return false;
    const uint64_t hash = key_hash(*key, inputs->key_hash_seed);
    // The earliest record of the same key, whatever order the hash keeps
    // them in (records of one modulus and exponent but other private values
    // can be several).
    size_t earliest = SIZE_MAX;
    const auto [from, to] = inputs->keys_by_value.equal_range(hash);
    for (auto at = from; at != to; ++at) {
        if (at->second < earliest && same_key(inputs->keys[at->second], *key))
            earliest = at->second;
    }
    if (earliest == SIZE_MAX) {
        inputs->keys_by_value.emplace(hash, inputs->keys.size());
        inputs->held_bytes += KEY_INDEX_BYTES;
        return false;
    }
    AuditedKey& earlier = inputs->keys[earliest];
    inputs->more_places[earliest].push_back({key->source, key->line, key->whole_input, part});
    inputs->held_bytes += KEY_PLACE_BYTES;
    // The private values allow the checks the public half cannot have.
    if (!earlier.private_values && key->private_values) {
        earlier.private_values = std::move(key->private_values);
        inputs->held_bytes += 3 * audit_number_bytes(mpz_sizeinbase(earlier.n.v, 2));
    }
    // So do the certificate's identity members, to say what to replace.
    if (!earlier.certificate && key->certificate) {
        earlier.certificate = std::move(key->certificate);
        inputs->held_bytes += certificate_bytes;
    }
    return true;
}

int audit_parse_memory_size(const char* text, uint64_t* bytes)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(text, &end, 10);
    if (end == text || errno != 0 || *text == '-')
        return 0;
    static constexpr char UNITS[] = "KMGT";
    int shift = 0;
    if (*end != '\0') {
        const char* unit = std::strchr(UNITS, *end & ~0x20);
        if (unit == nullptr || *unit == '\0' || end[1] != '\0')
            return 0;
        shift = 10 * static_cast<int>(unit - UNITS + 1);
    }
    if (number > (UINT64_MAX >> shift) || number == 0)
        return 0;
    *bytes = static_cast<uint64_t>(number) << shift;
    return 1;
}

void audit_say_unreadable(AuditInputs* inputs, const std::string& file, uint64_t line, const std::string& reason)
{
    inputs->unreadable++;
    say_json_error(*inputs, file, line, reason);
}

void AuditInputErrors::add(uint64_t line, const std::string& reason)
{
    if (++count_ > AUDIT_ERRORS_SHOWN)
        return;
    if (line != 0)
        std::fprintf(stderr, MSG_AUDIT_BAD_LINE, terminal_text(file_).c_str(), static_cast<unsigned long long>(line),
                     reason.c_str());
    else
        std::fprintf(stderr, MSG_SYSTEM_ERROR, terminal_text(file_).c_str(), reason.c_str());
    say_json_error(*inputs_, file_, line, reason);
}

void AuditInputErrors::add_unshown(uint64_t count)
{
    count_ += count;
}

int AuditInputErrors::finish()
{
    if (count_ == 0)
        return 0;
    if (count_ > AUDIT_ERRORS_SHOWN) {
        const uint64_t rest = count_ - AUDIT_ERRORS_SHOWN;
        const std::string more = "and " + std::to_string(rest) + (rest == 1 ? " more error" : " more errors");
        std::fprintf(stderr, MSG_SYSTEM_ERROR, terminal_text(file_).c_str(), more.c_str());
        say_json_error(*inputs_, file_, 0, more);
    }
    inputs_->unreadable++;
    count_ = 0;
    return AUDIT_STATUS_UNREADABLE;
}

int audit_say_if_no_keys(const AuditInputs& inputs, uint64_t keys)
{
    // An input that could not be read has said why already.
    if (keys > 0 || inputs.unreadable > 0 || inputs.other_algorithms > 0 || inputs.encrypted_unchecked > 0)
        return 0;
    std::fprintf(stderr, MSG_AUDIT_NO_KEYS);
    return AUDIT_STATUS_ERROR;
}

int audit_read_input(AuditInputs* inputs, const char* name)
{
    int status = 0;
    const auto visit = [&](const char* path, bool in_walk, int error) {
        if (error == 0) {
            status |= read_key_file(inputs, path, in_walk ? Found::in_walk : Found::named);
            return;
        }
        std::fprintf(stderr, MSG_SYSTEM_ERROR, terminal_text(path).c_str(), std::strerror(error));
        audit_say_unreadable(inputs, path, 0, std::strerror(error));
        status |= AUDIT_STATUS_UNREADABLE;
    };
    if (!input_each_file(name, visit))
        visit(name, false, errno);
    return status;
}

int audit_open_moduli(AuditInputs* inputs, const char* file)
{
    // /dev/zero would never end, /dev/urandom fill the memory; moduli may be typed at a terminal.
    const bool standard_input = std::strcmp(file, "-") == 0;
    const int fd = standard_input ? STDIN_FILENO : ::open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat info;
    const char* refused = nullptr;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        refused = std::strerror(errno);
    } else if ((S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) && !(standard_input && ::isatty(fd) == 1)) {
        refused = "a device, not a file or a pipe";
    } else if (S_ISDIR(info.st_mode)) {
        refused = std::strerror(EISDIR);
    }
    if (refused == nullptr) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return fd;
    }
    const std::string reason = refused;
    if (fd >= 0 && !standard_input)
        ::close(fd);
    std::fprintf(stderr, MSG_SYSTEM_ERROR, terminal_text(file).c_str(), reason.c_str());
    audit_say_unreadable(inputs, file, 0, reason);
    return -1;
}

uint32_t audit_add_moduli_source(AuditInputs* inputs, const char* file, std::span<const ModuliLineError> errors,
                                 uint64_t errors_total)
{
    AuditInputErrors said(inputs, file);
    // The reader keeps only the first bad lines; the rest are a count.
    for (const ModuliLineError& error : errors)
        said.add(error.line, std::string(error.reason));
    said.add_unshown(std::max<uint64_t>(errors_total, errors.size()) - errors.size());
    said.finish();
    inputs->sources.push_back(file);
    return static_cast<uint32_t>(inputs->sources.size() - 1);
}

int audit_say_moduli_read(AuditInputs* inputs, const char* file, int read_errno, uint64_t last_line)
{
    if (read_errno == 0)
        return 0;
    if (read_errno == ENOMEM) {
        // Where it stopped, so that the user can tell how much of the file was checked.
        std::fprintf(stderr, MSG_AUDIT_BAD_LINE, terminal_text(file).c_str(), static_cast<unsigned long long>(last_line),
                     MSG_AUDIT_MEMORY_FULL);
        audit_say_unreadable(inputs, file, last_line, MSG_AUDIT_MEMORY_FULL);
        inputs->cut_short = true;
    } else {
        std::fprintf(stderr, MSG_SYSTEM_ERROR, terminal_text(file).c_str(), std::strerror(read_errno));
        audit_say_unreadable(inputs, file, 0, std::strerror(read_errno));
    }
    return AUDIT_STATUS_UNREADABLE;
}

int audit_read_moduli_file(AuditInputs* inputs, const char* file, uint64_t max_memory)
{
    const int fd = audit_open_moduli(inputs, file);
    if (fd < 0)
        return AUDIT_STATUS_UNREADABLE;
    ModuliList list;
    list.charge_per_modulus = audit_run_key_bytes(0, false) - audit_number_bytes(0);
    // The list of records grows by the file's moduli at once, beside its old self.
    const uint64_t held = inputs->held_bytes + audit_record_list_growth(inputs->keys.size());
    const uint64_t limit = max_memory > held ? max_memory - held : 0;
    const int read = audit_read_moduli(fd, limit, &list);
    const int saved_errno = errno;
    if (fd != STDIN_FILENO)
        ::close(fd);
    int status = audit_say_moduli_read(inputs, file, read ? 0 : saved_errno, list.lines.empty() ? 0 : list.lines.back());
    if (!list.errors.empty())
        status = AUDIT_STATUS_UNREADABLE;
    const uint32_t source = audit_add_moduli_source(inputs, file, list.errors, list.errors_total);
    inputs->held_bytes += list.held_bytes;
    inputs->keys.reserve(inputs->keys.size() + list.moduli.size());
    for (size_t i = 0; i < list.moduli.size(); ++i) {
        inputs->max_bits = std::max<uint64_t>(inputs->max_bits, mpz_sizeinbase(list.moduli[i].v, 2));
        AuditedKey key;
        key.source = source;
        key.line = list.lines[i];
        key.format = "modulus";
        key.n = std::move(list.moduli[i]);
        inputs->keys.push_back(std::move(key));
    }
    return status;
}

std::vector<KnownPrimes> audit_known_primes()
{
    std::vector<KnownPrimes> lists;
    for (const std::string& directory : known_primes_directories()) {
        std::string failed;
        if (known_primes_read_dir(directory.c_str(), &lists, &failed) && !lists.empty())
            return lists;
        lists.clear();
    }
    std::fprintf(stderr, MSG_NO_KNOWN_PRIMES);
    return lists;
}
