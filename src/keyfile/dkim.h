// DKIM public keys as DNS TXT records give them: a bare tag list
// ("v=DKIM1; k=rsa; p=...") on a line of its own, or a zone-file record
// whose quoted strings, split as TXT records split them, join into one.
// p= holds a SubjectPublicKeyInfo or a bare PKCS#1 RSAPublicKey in base64;
// a record with an empty p= is a withdrawn key and holds none.
#pragma once

#include <cstdint>
#include <string_view>

#include "keyfile/record.h"

// Calls visit for every DKIM key record of text: an RSA key (k=rsa, or no
// k=) as DER to decode, another k= as a key of another algorithm, an empty
// p= as revoked, a p= that is no base64 as damaged. Lines and records that
// are no DKIM key record are passed over. Returns the number of entries
// visited; 0 when text holds no DKIM record.
uint32_t dkim_read(std::string_view text, const RecordVisit& visit);
