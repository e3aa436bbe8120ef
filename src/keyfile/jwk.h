// JSON Web Keys: one JWK object, or a JWK set ({"keys": [...]}), read with
// a small strict JSON reader of its own (nesting and size bounded). An RSA
// key ("kty": "RSA") gives n and e, and d, p and q when it is a private
// key that has them; a key of any other kty is a key of another algorithm.
#pragma once

#include <cstdint>
#include <string_view>

#include "keyfile/record.h"

// The most bytes and the deepest nesting a JWK text may have.
inline constexpr size_t JWK_MAX_SIZE = 16u << 20;
inline constexpr uint32_t JWK_MAX_DEPTH = 32;

// Whether text begins (after blanks) as a JSON object does, and so is taken
// for a JWK text.
bool jwk_looks_like(std::string_view text);

// Calls visit for every key of text: one for a JWK object, one per member
// of a set's "keys" (its part "keys[i]"), each with the line its object
// begins on. Text that is no valid JSON, or whose keys are no array, is one
// damaged entry, or none in_walk (a tree holds much JSON-like text that is
// no key); valid JSON that is neither a JWK nor a set gives none. Returns
// the number of entries visited.
uint32_t jwk_read(std::string_view text, bool in_walk, const RecordVisit& visit);
