// see openpgp.h
#include "keyfile/openpgp.h"

#include <cstdio>
#include <string>
#include <vector>

#include "keyfile/stdkey.h"

namespace {

constexpr uint8_t TAG_SECRET_KEY = 5;
constexpr uint8_t TAG_PUBLIC_KEY = 6;
constexpr uint8_t TAG_SECRET_SUBKEY = 7;
constexpr uint8_t TAG_PUBLIC_SUBKEY = 14;

bool is_key_tag(uint8_t tag)
{
    return tag == TAG_SECRET_KEY || tag == TAG_PUBLIC_KEY || tag == TAG_SECRET_SUBKEY || tag == TAG_PUBLIC_SUBKEY;
}

bool is_rsa(uint8_t algorithm)
{
    return algorithm == 1 || algorithm == 2 || algorithm == 3;
}

uint32_t be16(std::span<const uint8_t> b)
{
    return static_cast<uint32_t>(b[0]) << 8 | b[1];
}

uint32_t be32(std::span<const uint8_t> b)
{
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}

// One packet: its tag and body, and where the next one starts.
struct Packet {
    uint8_t tag;
    std::span<const uint8_t> body;
    size_t next;
};

// The packet at bytes[at]; false when its header is no packet header or
// its length runs past the end. Partial lengths belong to data packets
// alone and are refused.
bool packet_at(std::span<const uint8_t> bytes, size_t at, Packet* packet)
{
    const size_t left = bytes.size() - at;
    if (left < 2 || (bytes[at] & 0x80) == 0)
        return false;
    const uint8_t first = bytes[at];
    size_t header = 0;
    size_t length = 0;
    if ((first & 0x40) != 0) {
        packet->tag = first & 0x3f;
        const uint8_t octet = bytes[at + 1];
        if (octet < 192) {
            header = 2, length = octet;
        } else if (octet < 224 && left >= 3) {
            header = 3, length = ((static_cast<size_t>(octet) - 192) << 8) + bytes[at + 2] + 192;
        } else if (octet == 255 && left >= 6) {
            header = 6, length = be32(bytes.subspan(at + 2, 4));
        } else {
            return false;
        }
    } else {
        packet->tag = (first >> 2) & 0x0f;
        const uint8_t type = first & 0x03;
        const size_t sizes[] = {1, 2, 4, 0};
        header = 1 + sizes[type];
        if (left < header)
            return false;
        length = type == 0 ? bytes[at + 1]
                 : type == 1 ? be16(bytes.subspan(at + 1, 2))
                 : type == 2 ? be32(bytes.subspan(at + 1, 4))
                             : left - 1;
    }
    if (length > left - header)
        return false;
    packet->body = bytes.subspan(at + header, length);
    packet->next = at + header + length;
    return true;
}

// A multiprecision integer at body[*at]: its bit count, then its bytes.
bool mpi_at(std::span<const uint8_t> body, size_t* at, std::vector<uint8_t>* out)
{
    if (body.size() - *at < 2)
        return false;
    const size_t bytes = (be16(body.subspan(*at, 2)) + 7) / 8;
    *at += 2;
    if (bytes == 0 || body.size() - *at < bytes)
        return false;
    out->assign(body.begin() + static_cast<std::ptrdiff_t>(*at),
                body.begin() + static_cast<std::ptrdiff_t>(*at + bytes));
    *at += bytes;
    return true;
}

std::string hex(std::span<const uint8_t> bytes)
{
    std::string text;
    char two[3];
    for (const uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        text += two;
    }
    return text;
}

// The fingerprint of a key whose public part is public, in hex: SHA-1 of
// 0x99, a two-byte length and the part for version 4; SHA-256 of 0x9A
// (version 5) or 0x9B (version 6), a four-byte length and the part. Empty
// for version 3, whose key id is no digest of the packet.
std::string fingerprint(uint8_t version, std::span<const uint8_t> part)
{
    std::vector<uint8_t> framed;
    if (version == 4) {
        framed = {0x99, static_cast<uint8_t>(part.size() >> 8), static_cast<uint8_t>(part.size())};
    } else if (version == 5 || version == 6) {
        framed = {static_cast<uint8_t>(version == 5 ? 0x9a : 0x9b), static_cast<uint8_t>(part.size() >> 24),
                  static_cast<uint8_t>(part.size() >> 16), static_cast<uint8_t>(part.size() >> 8),
                  static_cast<uint8_t>(part.size())};
    } else {
        return {};
    }
    framed.insert(framed.end(), part.begin(), part.end());
    uint8_t digest[STDKEY_SHA256_SIZE];
    if (version == 4)
        return stdkey_sha1(framed, digest) == 1 ? hex(std::span<const uint8_t>(digest, STDKEY_SHA1_SIZE)) : "";
    return stdkey_sha256(framed, digest) == 1 ? hex(digest) : "";
}

// "key id <fingerprint>" for a key that has a fingerprint; empty for one
// that has none (version 3).
std::string part_of(uint8_t version, std::span<const uint8_t> part)
{
    const std::string id = fingerprint(version, part);
    return id.empty() ? id : "key id " + id;
}

// A key packet's body into found: its numbers for RSA, its fingerprint as
// its part. The public part of a secret packet is its RSA numbers, read to
// know where they end; another algorithm's secret packet has no fingerprint
// here (the length of its public part is not known without its layout).
void read_key(std::span<const uint8_t> body, bool secret, RecordKey* found)
{
    found->problem = "damaged OpenPGP key packet";
    if (body.empty())
        return;
    const uint8_t version = body[0];
    size_t at = 0;
    size_t material_end = body.size();
    if (version == 2 || version == 3) {
        at = 1 + 4 + 2;
    } else if (version == 4) {
        at = 1 + 4;
    } else if (version == 5 || version == 6) {
        at = 1 + 4 + 1 + 4;
        if (body.size() < at)
            return;
        material_end = at + be32(body.subspan(6, 4));
        if (material_end > body.size())
            return;
    } else {
        return;
    }
    if (body.size() < at + 1)
        return;
    const uint8_t algorithm = body[at - (version >= 5 ? 5 : 0)];
    if (version < 5)
        at++;
    if (!is_rsa(algorithm)) {
        found->kind = RecordKind::other_algorithm;
        found->problem = nullptr;
        if (!secret)
            found->part = part_of(version, body);
        else if (version >= 5)
            found->part = part_of(version, body.first(material_end));
        return;
    }
    const std::span<const uint8_t> material = body.first(material_end);
    if (!mpi_at(material, &at, &found->n) || !mpi_at(material, &at, &found->e) || (version >= 5 && at != material_end))
        return;
    found->part = part_of(version, body.first(at));
    found->kind = RecordKind::rsa;
    found->problem = nullptr;
}

}  // namespace

bool openpgp_looks_like(std::span<const uint8_t> bytes)
{
    if (bytes.size() < 2 || (bytes[0] & 0x80) == 0)
        return false;
    const uint8_t tag = (bytes[0] & 0x40) != 0 ? bytes[0] & 0x3f : (bytes[0] >> 2) & 0x0f;
    return tag == TAG_PUBLIC_KEY || tag == TAG_SECRET_KEY;
}

uint32_t openpgp_read_packets(std::span<const uint8_t> bytes, uint32_t line, const RecordVisit& visit)
{
    uint32_t entries = 0;
    for (size_t at = 0; at < bytes.size();) {
        Packet packet;
        if (!packet_at(bytes, at, &packet)) {
            RecordKey found;
            found.line = line != 0 ? line : entries + 1;
            found.problem = "damaged OpenPGP packet";
            visit(found);
            return entries + 1;
        }
        at = packet.next;
        if (!is_key_tag(packet.tag))
            continue;
        RecordKey found;
        found.line = line != 0 ? line : entries + 1;
        read_key(packet.body, packet.tag == TAG_SECRET_KEY || packet.tag == TAG_SECRET_SUBKEY, &found);
        visit(found);
        entries++;
    }
    return entries;
}

bool openpgp_armor_label(std::string_view label)
{
    return label == "PGP PUBLIC KEY BLOCK" || label == "PGP PRIVATE KEY BLOCK";
}

uint32_t openpgp_read_armor(std::string_view text, uint32_t line, const RecordVisit& visit)
{
    // After the BEGIN line come headers ("Version: ..."), a blank line, the
    // base64 lines, and perhaps a checksum line beginning with '='.
    std::string base64;
    bool in_body = false;
    size_t at = text.find('\n');
    at = at == std::string_view::npos ? text.size() : at + 1;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string_view content = text.substr(at, end - at);
        at = end + 1;
        while (!content.empty() && (content.back() == '\r' || content.back() == ' ' || content.back() == '\t'))
            content.remove_suffix(1);
        if (content.starts_with("-----"))
            break;
        if (!in_body) {
            if (content.empty()) {
                in_body = true;
                continue;
            }
            // Armor written without headers has no blank line either.
            if (content.find(": ") != std::string_view::npos) {
                continue;
            }
            in_body = true;
        }
        if (content.starts_with("=") && content.size() == 5)
            continue;
        base64.append(content);
    }
    std::vector<uint8_t> packets;
    if (stdkey_base64_decode(base64, false, &packets) != 1) {
        RecordKey found;
        found.line = line;
        found.problem = "damaged OpenPGP armor";
        visit(found);
        return 1;
    }
    const uint32_t entries = openpgp_read_packets(packets, line, visit);
    if (entries > 0)
        return entries;
    RecordKey found;
    found.line = line;
    found.problem = "OpenPGP armor without a key";
    visit(found);
    return 1;
}
