// see anykey.h
#include "keyfile/anykey.h"

#include <gmp.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keyfile/dkim.h"
#include "keyfile/dnskey.h"
#include "keyfile/jwk.h"
#include "keyfile/keyfile.h"
#include "keyfile/openpgp.h"
#include "keyfile/publine.h"
#include "keyfile/stdkey.h"
#include "support/xmalloc.h"

namespace {

constexpr std::string_view PEM_BEGIN = "-----BEGIN ";
constexpr std::string_view PEM_END = "-----END ";
constexpr std::string_view PEM_DASHES = "-----";

std::string_view text_of(std::span<const uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

AnykeyEntry entry_at(AnykeyFormat format, uint32_t line)
{
    return AnykeyEntry{format, line, nullptr, nullptr, nullptr, nullptr, nullptr, AnykeyKind::key, nullptr, nullptr};
}

// Marks entry as giving no key, for this reason.
void set_problem(AnykeyEntry* entry, AnykeyKind kind, const char* problem)
{
    entry->kind = kind;
    entry->problem = problem;
}

// Whether a key read from text or two bare integers is plausibly an RSA
// key: a modulus of a real size, its size stated right (for a line), an
// odd exponent of at least 3.
bool plausible(const RSAPublicKey& key, bool bits_stated)
{
    const size_t size = mpz_sizeinbase(key.n, 2);
    const bool size_agrees = !bits_stated || (key.bits + 1 >= size && key.bits <= size + 1);
    return size_agrees && size >= ANYKEY_WALK_MIN_BITS && mpz_odd_p(key.e) && mpz_cmp_ui(key.e, 3) >= 0;
}

// Readers of the record, packet and bundle forms, defined below with the
// other readers but called from the PEM and DER ones.
RecordVisit record_visit(AnykeyFormat format, const AnykeyVisit& visit);
uint32_t read_pkcs12(std::span<const uint8_t> bytes, const char* passphrase, const AnykeyVisit& visit);

constexpr const char* NOT_A_LINE = "not a public key line";

uint32_t read_key_file(std::span<const uint8_t> bytes, const AnykeyVisit& visit)
{
    AnykeyEntry entry = entry_at(AnykeyFormat::key_file, 1);
    if (!keyfile_clear_part_whole(bytes)) {
        set_problem(&entry, AnykeyKind::damaged, "damaged key file");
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

// One public key line; a line that does not parse (or, in a walk, is no
// plausible key) is an entry with a problem.
void read_public_line(std::string_view line, uint32_t number, AnykeyReading reading, const AnykeyVisit& visit)
{
    AnykeyEntry entry = entry_at(AnykeyFormat::public_line, number);
    RSAPublicKey key;
    char* comment = nullptr;
    if (!keyfile_parse_public_line(line.data(), line.size(), &key, &comment)) {
        set_problem(&entry, AnykeyKind::damaged, NOT_A_LINE);
        visit(entry);
        return;
    }
    if (reading == AnykeyReading::in_walk && !plausible(key, true))
        set_problem(&entry, AnykeyKind::damaged, NOT_A_LINE);
    else
        entry.key = &key;
    entry.comment = entry.key != nullptr ? comment : nullptr;
    visit(entry);
    xfree(comment);
    rsa_clear_public_key(&key);
}

// Whether a line is a public key line as reading takes them.
bool is_public_line(std::string_view line, AnykeyReading reading)
{
    RSAPublicKey key;
    if (!keyfile_parse_public_line(line.data(), line.size(), &key, nullptr))
        return false;
    const bool taken = reading == AnykeyReading::named || plausible(key, true);
    rsa_clear_public_key(&key);
    return taken;
}

// Whether any line of text is a public key line: text with none is not
// taken for a list of them with every line damaged.
bool holds_public_line(std::string_view text, AnykeyReading reading)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (is_public_line(line, reading))
            return true;
    }
    return false;
}

uint32_t read_public_lines(std::string_view text, AnykeyReading reading, const AnykeyVisit& visit)
{
    if (!holds_public_line(text, reading))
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
        read_public_line(line, number, reading, visit);
        entries++;
    }
    return entries;
}

// The identity of the certificate a key came from, as entries carry it.
AnykeyCertificate certificate_of(const StdkeyCertificate& certificate)
{
    return {certificate.subject, certificate.issuer, certificate.serial, certificate.not_after};
}

// Hands over what one standard structure gave: its key, or the problem.
void visit_read(AnykeyEntry entry, StdkeyBlockRead read, StdkeyFound* found, const char* damage,
                const AnykeyVisit& visit)
{
    switch (read) {
    case StdkeyBlockRead::key: {
        entry.key = &found->key;
        entry.private_values = found->has_private ? &found->private_values : nullptr;
        entry.algorithm_note = found->algorithm_note[0] != '\0' ? found->algorithm_note : nullptr;
        const AnykeyCertificate certificate = certificate_of(found->certificate);
        entry.certificate = found->has_certificate ? &certificate : nullptr;
        visit(entry);
        stdkey_found_clear(found);
        return;
    }
    case StdkeyBlockRead::encrypted:
        set_problem(&entry, AnykeyKind::encrypted, "encrypted private key");
        break;
    case StdkeyBlockRead::not_rsa:
        set_problem(&entry, AnykeyKind::other_algorithm, "not an RSA key");
        break;
    case StdkeyBlockRead::unreadable:
    case StdkeyBlockRead::not_a_key:
        set_problem(&entry, AnykeyKind::damaged, damage);
        break;
    }
    visit(entry);
}

// The listing format of each structure, as a PEM block and as DER; an
// encrypted private key is listed as the private key it is.
struct StructureFormats {
    StdkeyStructure structure;
    AnykeyFormat pem;
    AnykeyFormat der;
};

constexpr StructureFormats STRUCTURE_FORMATS[] = {
    {StdkeyStructure::certificate, AnykeyFormat::certificate, AnykeyFormat::der_certificate},
    {StdkeyStructure::public_info, AnykeyFormat::pem_public, AnykeyFormat::der_public},
    {StdkeyStructure::rsa_public, AnykeyFormat::pem_rsa_public, AnykeyFormat::der_rsa_public},
    {StdkeyStructure::private_info, AnykeyFormat::pem_private, AnykeyFormat::der_private},
    {StdkeyStructure::rsa_private, AnykeyFormat::pem_rsa_private, AnykeyFormat::der_rsa_private},
    {StdkeyStructure::encrypted_private, AnykeyFormat::pem_private, AnykeyFormat::der_private},
    {StdkeyStructure::trusted_certificate, AnykeyFormat::certificate, AnykeyFormat::der_certificate},
    {StdkeyStructure::request, AnykeyFormat::pem_request, AnykeyFormat::der_request},
    {StdkeyStructure::other_labelled, AnykeyFormat::pem_private, AnykeyFormat::der_private},
    {StdkeyStructure::bundle, AnykeyFormat::pem_bundle, AnykeyFormat::der_bundle},
};

AnykeyFormat format_of(StdkeyStructure structure, bool der)
{
    for (const StructureFormats& formats : STRUCTURE_FORMATS)
        if (formats.structure == structure)
            return der ? formats.der : formats.pem;
    return der ? AnykeyFormat::der_private : AnykeyFormat::pem_private;
}

// A PEM block begun at a BEGIN line: its label, where its text starts and
// the number of its first line.
struct PemBlock {
    std::string_view label;
    size_t start;
    uint32_t line;
};

constexpr const char* PEM_DAMAGE = "damaged PEM block";

// Reads one PEM block (text from its BEGIN line to its END line, or to
// where it was left open). Returns the number of entries visited: 1 for a
// block with a key label or of domain parameters, one per certificate for
// a bundle, 0 for any other label.
uint32_t read_pem_block(const PemBlock& block, std::span<const uint8_t> text, const AnykeyVisit& visit)
{
    if (openpgp_armor_label(block.label))
        return openpgp_read_armor(text_of(text), block.line, record_visit(AnykeyFormat::openpgp, visit));
    StdkeyStructure structure;
    if (!stdkey_pem_structure(block.label, &structure)) {
        const char* parameters = stdkey_pem_parameters(block.label);
        if (parameters == nullptr)
            return 0;
        AnykeyEntry entry = entry_at(AnykeyFormat::pem_public, block.line);
        set_problem(&entry, AnykeyKind::not_key, parameters);
        visit(entry);
        return 1;
    }
    const AnykeyFormat format = format_of(structure, false);
    if (structure == StdkeyStructure::bundle) {
        uint32_t entries = 0;
        const int count = stdkey_read_pem_bundle(text, [&](StdkeyBlockRead read, StdkeyFound* found) {
            entries++;
            visit_read(entry_at(format, block.line), read, found, PEM_DAMAGE, visit);
        });
        if (count >= 0)
            return entries;
        visit_read(entry_at(format, block.line), StdkeyBlockRead::unreadable, nullptr, PEM_DAMAGE, visit);
        return 1;
    }
    StdkeyFound found;
    StdkeyError error;
    const StdkeyBlockRead read = stdkey_read_pem_block(block.label, text, true, &found, &error);
    visit_read(entry_at(format, block.line), read, &found, PEM_DAMAGE, visit);
    return 1;
}

// One line of text: its content without the line end, and where the next
// line starts.
struct TextLine {
    std::string_view content;
    size_t next;
};

TextLine line_at(std::string_view text, size_t at)
{
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view content = text.substr(at, end - at);
    while (!content.empty() && (content.back() == '\r' || content.back() == ' ' || content.back() == '\t'))
        content.remove_suffix(1);
    return {content, end == text.size() ? end : end + 1};
}

// Whether line is "<marker><label>-----"; the label into *label.
bool marker_line(std::string_view line, std::string_view marker, std::string_view* label)
{
    if (line.size() < marker.size() + PEM_DASHES.size() || !line.starts_with(marker) ||
        !line.ends_with(PEM_DASHES))
        return false;
    *label = line.substr(marker.size(), line.size() - marker.size() - PEM_DASHES.size());
    return true;
}

// Walks the PEM blocks of text line by line, in one pass: a block runs from
// a "-----BEGIN <label>-----" line to the matching "-----END <label>-----"
// line; a BEGIN line inside a block ends that block as it stands (damaged)
// and begins the next; text between blocks is ignored, as PEM readers do.
uint32_t read_pem_blocks(std::span<const uint8_t> bytes, const AnykeyVisit& visit)
{
    const std::string_view text = text_of(bytes);
    uint32_t entries = 0;
    uint32_t number = 0;
    std::optional<PemBlock> open;
    for (size_t at = 0; at < text.size();) {
        const TextLine line = line_at(text, at);
        number++;
        std::string_view label;
        if (open && marker_line(line.content, PEM_END, &label) && label == open->label) {
            entries += read_pem_block(*open, bytes.subspan(open->start, line.next - open->start), visit);
            open.reset();
        } else if (marker_line(line.content, PEM_BEGIN, &label)) {
            if (open)
                entries += read_pem_block(*open, bytes.subspan(open->start, at - open->start), visit);
            open = PemBlock{label, at, number};
        }
        at = line.next;
    }
    if (open)
        entries += read_pem_block(*open, bytes.subspan(open->start), visit);
    return entries;
}

constexpr const char* DER_DAMAGE = "damaged DER structure";

// DER elements one after the other: a chain of certificates when the first
// is one, each an entry; the first element that is not a certificate is a
// damaged entry and ends the reading. 0 when the first is no certificate.
uint32_t read_der_chain(std::span<const uint8_t> bytes, const AnykeyVisit& visit)
{
    uint32_t entries = 0;
    for (size_t at = 0; at < bytes.size();) {
        const std::span<const uint8_t> rest = bytes.subspan(at);
        const size_t size = stdkey_der_element_size(rest);
        StdkeyFound found;
        StdkeyError error;
        const StdkeyBlockRead read = size == 0 ? StdkeyBlockRead::not_a_key
                                               : stdkey_read_der(StdkeyStructure::certificate, rest.first(size),
                                                                 false, &found, &error);
        if (read == StdkeyBlockRead::not_a_key && entries == 0)
            return 0;
        visit_read(entry_at(AnykeyFormat::der_certificate, ++entries), read, &found, DER_DAMAGE, visit);
        if (read == StdkeyBlockRead::not_a_key)
            break;
        at += size;
    }
    return entries;
}

// Two bare integers read as an RSA public key that cannot be one (an even
// or tiny exponent) are something else: DH parameters when they look like
// them (an odd prime candidate, a generator below it). Null when the key
// is plausible as reading takes it.
const char* implausible_pair(const RSAPublicKey& key, AnykeyReading reading)
{
    if (mpz_even_p(key.e) || mpz_cmp_ui(key.e, 3) < 0)
        return mpz_odd_p(key.n) && mpz_cmp_ui(key.e, 2) >= 0 && mpz_cmp(key.e, key.n) < 0
                   ? "DH parameters, not a key"
                   : "not an RSA public key";
    if (reading == AnykeyReading::in_walk && !plausible(key, false))
        return "not an RSA public key";
    return nullptr;
}

// The certificates of a DER bundle, each an entry. 0 when der is none.
uint32_t read_der_bundle(std::span<const uint8_t> bytes, const AnykeyVisit& visit)
{
    uint32_t entries = 0;
    stdkey_read_bundle(bytes, [&](StdkeyBlockRead read, StdkeyFound* found) {
        visit_read(entry_at(AnykeyFormat::der_bundle, ++entries), read, found, DER_DAMAGE, visit);
    });
    return entries;
}

// A DER file: one structure that spans it, a chain of certificates, or a
// bundle of them. 0 when bytes are none of these.
uint32_t read_der(std::span<const uint8_t> bytes, AnykeyReading reading, const char* passphrase,
                  const AnykeyVisit& visit)
{
    // Looked at before libcrypto is asked (and loaded): text never starts
    // with a SEQUENCE tag but for a line beginning with "0".
    constexpr uint8_t SEQUENCE = 0x30;
    if (bytes.empty() || bytes[0] != SEQUENCE)
        return 0;
    const size_t first = stdkey_der_element_size(bytes);
    if (first == 0)
        return 0;
    if (first < bytes.size())
        return read_der_chain(bytes, visit);
    StdkeyStructure structure;
    StdkeyFound found;
    StdkeyError error;
    const StdkeyBlockRead read = stdkey_read_der_any(bytes, true, &structure, &found, &error);
    if (read == StdkeyBlockRead::not_a_key) {
        const uint32_t bundled = read_pkcs12(bytes, passphrase, visit);
        return bundled > 0 ? bundled : read_der_bundle(bytes, visit);
    }
    AnykeyEntry entry = entry_at(format_of(structure, true), 1);
    const char* implausible =
        read == StdkeyBlockRead::key && structure == StdkeyStructure::rsa_public ? implausible_pair(found.key, reading)
                                                                                 : nullptr;
    if (implausible != nullptr) {
        stdkey_found_clear(&found);
        if (reading == AnykeyReading::in_walk)
            return 0;
        set_problem(&entry, AnykeyKind::not_key, implausible);
        visit(entry);
        return 1;
    }
    visit_read(entry, read, &found, DER_DAMAGE, visit);
    return 1;
}


// A number stored as big-endian bytes.
void import_number(mpz_ptr value, const std::vector<uint8_t>& bytes)
{
    mpz_import(value, bytes.size(), 1, 1, 1, 0, bytes.data());
}

// A record's RSA numbers handed over as a key (with its private values
// when the record has them); a zero modulus or exponent is damage.
void visit_numbers(AnykeyEntry entry, const RecordKey& found, const AnykeyVisit& visit)
{
    RSAPublicKey key;
    mpz_init(key.n);
    mpz_init(key.e);
    import_number(key.n, found.n);
    import_number(key.e, found.e);
    key.bits = static_cast<uint32_t>(mpz_sizeinbase(key.n, 2));
    if (mpz_sgn(key.n) == 0 || mpz_sgn(key.e) == 0) {
        set_problem(&entry, AnykeyKind::damaged, "damaged key (a zero modulus or exponent)");
        visit(entry);
        rsa_clear_public_key(&key);
        return;
    }
    RSAPrivateKey values;
    if (found.has_private) {
        mpz_inits(values.n, values.e, values.d, values.u, values.p, values.q, nullptr);
        values.bits = 0;
        mpz_set(values.n, key.n);
        mpz_set(values.e, key.e);
        import_number(values.d, found.d.bytes);
        import_number(values.p, found.p.bytes);
        import_number(values.q, found.q.bytes);
        entry.private_values = &values;
    }
    entry.key = &key;
    visit(entry);
    if (found.has_private)
        rsa_clear_private_key(&values);
    rsa_clear_public_key(&key);
}

constexpr const char* RECORD_DAMAGE = "damaged key in the record";

// A record's DER key: a SubjectPublicKeyInfo, or else a PKCS#1 public key.
void visit_der(AnykeyEntry entry, const RecordKey& found, const AnykeyVisit& visit)
{
    StdkeyFound key;
    StdkeyError error;
    StdkeyBlockRead read = stdkey_read_der(StdkeyStructure::public_info, found.der, false, &key, &error);
    if (read == StdkeyBlockRead::not_a_key)
        read = stdkey_read_der(StdkeyStructure::rsa_public, found.der, false, &key, &error);
    visit_read(entry, read, &key, RECORD_DAMAGE, visit);
}

// Hands over what a record or packet reader found, as an entry.
void visit_record(AnykeyFormat format, const RecordKey& found, const AnykeyVisit& visit)
{
    AnykeyEntry entry = entry_at(format, found.line);
    entry.part = found.part.empty() ? nullptr : found.part.c_str();
    switch (found.kind) {
    case RecordKind::rsa:
        visit_numbers(entry, found, visit);
        return;
    case RecordKind::rsa_der:
        visit_der(entry, found, visit);
        return;
    case RecordKind::other_algorithm:
        set_problem(&entry, AnykeyKind::other_algorithm, "not an RSA key");
        break;
    case RecordKind::revoked:
        set_problem(&entry, AnykeyKind::not_key, found.problem);
        break;
    case RecordKind::damaged:
        set_problem(&entry, AnykeyKind::damaged, found.problem != nullptr ? found.problem : RECORD_DAMAGE);
        break;
    }
    visit(entry);
}

RecordVisit record_visit(AnykeyFormat format, const AnykeyVisit& visit)
{
    return [format, &visit](const RecordKey& found) { visit_record(format, found, visit); };
}

// Binary OpenPGP packets. In a walk, bytes whose first key packet does not
// decode are taken for something else that begins alike.
uint32_t read_openpgp(std::span<const uint8_t> bytes, AnykeyReading reading, const AnykeyVisit& visit)
{
    if (reading == AnykeyReading::in_walk) {
        bool first = true;
        bool decodes = false;
        openpgp_read_packets(bytes, 0, [&](const RecordKey& found) {
            if (first)
                decodes = found.kind != RecordKind::damaged;
            first = false;
        });
        if (!decodes)
            return 0;
    }
    return openpgp_read_packets(bytes, 0, record_visit(AnykeyFormat::openpgp, visit));
}

// A bundle whose integrity code opens without a passphrase but whose
// content does not: damaged, or sealed by a cipher libcrypto no longer
// offers by default (40-bit RC2).
constexpr const char* PKCS12_DAMAGE = "PKCS#12 bundle that does not open (damaged, or of a cipher not offered)";

// A bundle under a passphrase other than the one given: counted as any
// encrypted key is, and said apart so that a mistyped passphrase shows.
constexpr const char* PKCS12_NOT_OPENED = "encrypted PKCS#12 bundle that the passphrase given does not open";

// The key and certificates of a PKCS#12 bundle, each an entry numbered in
// turn, the bundle opened with passphrase when given. 0 when bytes are none.
uint32_t read_pkcs12(std::span<const uint8_t> bytes, const char* passphrase, const AnykeyVisit& visit)
{
    uint32_t entries = 0;
    const int calls = stdkey_read_pkcs12(bytes, passphrase, [&](StdkeyBlockRead read, StdkeyFound* found) {
        AnykeyEntry entry = entry_at(AnykeyFormat::pkcs12, ++entries);
        if (read == StdkeyBlockRead::encrypted && passphrase != nullptr) {
            set_problem(&entry, AnykeyKind::encrypted, PKCS12_NOT_OPENED);
            visit(entry);
            return;
        }
        visit_read(entry, read, found, PKCS12_DAMAGE, visit);
    });
    if (calls == STDKEY_PKCS12_TOO_MANY_ITERATIONS) {
        AnykeyEntry entry = entry_at(AnykeyFormat::pkcs12, ++entries);
        set_problem(&entry, AnykeyKind::damaged, STDKEY_PKCS12_TOO_MANY_ITERATIONS_TEXT);
        visit(entry);
    }
    return entries;
}

bool is_base64_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// The least length of a line taken for a base64 certificate: no
// certificate is shorter.
constexpr size_t CERTIFICATE_LINE_MIN = 100;

// Whether line is one base64 DER certificate.
bool is_certificate_line(std::string_view line)
{
    std::vector<uint8_t> der;
    StdkeyFound found;
    StdkeyError error;
    if (stdkey_base64_decode(line, false, &der) != 1)
        return false;
    const StdkeyBlockRead read = stdkey_read_der(StdkeyStructure::certificate, der, false, &found, &error);
    if (read == StdkeyBlockRead::key)
        stdkey_found_clear(&found);
    return read != StdkeyBlockRead::not_a_key && read != StdkeyBlockRead::unreadable;
}

// Whether the first line of text that is not empty is a base64 DER
// SEQUENCE of a long form length ("MI..."), all of it base64, as a dump of
// certificates one a line begins. In a walk it must be a certificate too:
// base64 of anything else on a line is no such dump.
bool looks_like_certificate_lines(std::string_view text, AnykeyReading reading)
{
    for (size_t at = 0; at < text.size();) {
        const TextLine line = line_at(text, at);
        at = line.next;
        if (line.content.empty())
            continue;
        return line.content.size() >= CERTIFICATE_LINE_MIN && line.content.starts_with("MI") &&
               std::all_of(line.content.begin(), line.content.end(), is_base64_character) &&
               (reading == AnykeyReading::named || is_certificate_line(line.content));
    }
    return false;
}

// One base64 DER certificate a line; empty lines are skipped.
uint32_t read_certificate_lines(std::string_view text, const AnykeyVisit& visit)
{
    uint32_t entries = 0;
    uint32_t number = 0;
    std::vector<uint8_t> der;
    for (size_t at = 0; at < text.size();) {
        const TextLine line = line_at(text, at);
        at = line.next;
        number++;
        if (line.content.empty())
            continue;
        entries++;
        const AnykeyEntry entry = entry_at(AnykeyFormat::certificate_line, number);
        StdkeyFound found;
        StdkeyError error;
        const StdkeyBlockRead read =
            stdkey_base64_decode(line.content, false, &der) == 1
                ? stdkey_read_der(StdkeyStructure::certificate, der, false, &found, &error)
                : StdkeyBlockRead::unreadable;
        visit_read(entry, read == StdkeyBlockRead::not_a_key ? StdkeyBlockRead::unreadable : read, &found,
                   "not a base64 certificate", visit);
    }
    return entries;
}

// Text records: DNSKEY records, else DKIM records. 0 when text holds
// neither. In a walk a record that does not decode is left out: text about
// them (documentation with placeholders for the key) is no damaged key.
uint32_t read_dns_records(std::string_view text, AnykeyReading reading, const AnykeyVisit& visit)
{
    uint32_t entries = 0;
    const auto counted = [&](AnykeyFormat format) -> RecordVisit {
        return [&, format](const RecordKey& found) {
            if (reading == AnykeyReading::in_walk && found.kind == RecordKind::damaged)
                return;
            entries++;
            visit_record(format, found, visit);
        };
    };
    dnskey_read(text, counted(AnykeyFormat::dnskey));
    if (entries > 0)
        return entries;
    dkim_read(text, counted(AnykeyFormat::dkim));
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
    case AnykeyFormat::der_public:
        return "der-public";
    case AnykeyFormat::der_rsa_public:
        return "der-rsa-public";
    case AnykeyFormat::der_private:
        return "der-private";
    case AnykeyFormat::der_rsa_private:
        return "der-rsa-private";
    case AnykeyFormat::der_certificate:
        return "der-certificate";
    case AnykeyFormat::pem_request:
        return "pem-request";
    case AnykeyFormat::der_request:
        return "der-request";
    case AnykeyFormat::pem_bundle:
        return "pem-pkcs7";
    case AnykeyFormat::der_bundle:
        return "der-pkcs7";
    case AnykeyFormat::pkcs12:
        return "pkcs12";
    case AnykeyFormat::jwk:
        return "jwk";
    case AnykeyFormat::dkim:
        return "dkim";
    case AnykeyFormat::dnskey:
        return "dnskey";
    case AnykeyFormat::openpgp:
        return "openpgp";
    case AnykeyFormat::certificate_line:
        return "certificate-line";
    }
    return "unknown";
}

uint32_t anykey_read_all(std::span<const uint8_t> bytes, const AnykeyVisit& visit, AnykeyReading reading,
                         const char* passphrase)
{
    if (keyfile_has_magic(bytes.data(), static_cast<uint32_t>(bytes.size())))
        return read_key_file(bytes, visit);
    const uint32_t der_entries = read_der(bytes, reading, passphrase, visit);
    if (der_entries > 0)
        return der_entries;
    if (openpgp_looks_like(bytes))
        return read_openpgp(bytes, reading, visit);
    const std::string_view text = text_of(bytes);
    if (text.find(PEM_BEGIN) != std::string_view::npos)
        return read_pem_blocks(bytes, visit);
    // The text forms below are text: a zero byte means something else.
    if (text.find('\0') != std::string_view::npos)
        return 0;
    if (jwk_looks_like(text))
        return jwk_read(text, reading == AnykeyReading::in_walk, record_visit(AnykeyFormat::jwk, visit));
    if (looks_like_certificate_lines(text, reading))
        return read_certificate_lines(text, visit);
    const uint32_t records = read_dns_records(text, reading, visit);
    if (records > 0)
        return records;
    return read_public_lines(text, reading, visit);
}
