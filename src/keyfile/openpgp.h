// OpenPGP keys, binary or ASCII-armored: the public-key and public-subkey
// packets (and the secret-key and secret-subkey packets, whose public part
// comes first) of versions 3 to 6. RSA keys (algorithms 1, 2 and 3) give n
// and e; keys of other algorithms are counted as such. Each key's place is
// its packet, named by its fingerprint: SHA-1 for version 4, SHA-256 for
// versions 5 and 6.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keyfile/record.h"

// Whether bytes begin with the first byte of a key packet's header (public
// or secret, in either header form), as a binary key or key ring does;
// whether the packet decodes is for openpgp_read_packets to say.
bool openpgp_looks_like(std::span<const uint8_t> bytes);

// Calls visit for every key packet of the binary packets in bytes, each
// numbered from first_number on (or, when line is not 0, all at line, for
// a key read from armor), with the part "key id <fingerprint in hex>".
// Other packets are passed over. A packet that does not decode, or a
// header cut short, is a damaged entry and ends the reading. Returns the
// number of entries visited.
uint32_t openpgp_read_packets(std::span<const uint8_t> bytes, uint32_t line, const RecordVisit& visit);

// Whether a PEM-like armor label ("PGP PUBLIC KEY BLOCK", "PGP PRIVATE KEY
// BLOCK") holds keys.
bool openpgp_armor_label(std::string_view label);

// Reads the armored block text (its BEGIN line to its END line), which
// begins on line, as openpgp_read_packets does; armor whose base64 does not
// decode is one damaged entry. Returns the number of entries visited.
uint32_t openpgp_read_armor(std::string_view text, uint32_t line, const RecordVisit& visit);
