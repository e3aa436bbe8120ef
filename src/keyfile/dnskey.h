// DNSSEC DNSKEY (and CDNSKEY) records in zone-file form: "owner [ttl]
// [class] DNSKEY flags protocol algorithm key", the key in base64, perhaps
// over several lines in parentheses. RSA algorithms (5, 7, 8, 10) store
// the key as an exponent length (one byte, or 0 and then two bytes), the
// exponent, then the modulus; other algorithms' keys are counted as keys
// of another algorithm.
#pragma once

#include <cstdint>
#include <string_view>

#include "keyfile/record.h"

// Calls visit for every DNSKEY record of text (its type followed by three
// numbers), with the line it begins on. Other records, and text that names
// the type without them, are passed over. Returns the number of entries visited; 0
// when text holds no DNSKEY record.
uint32_t dnskey_read(std::string_view text, const RecordVisit& visit);
