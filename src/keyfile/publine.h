// The public key line ("bits e n comment", as the ".pub" file holds it) read
// back, and reading a public key from either that file or a key file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rsa/rsa.h"

// Files read as public key lines are at most this long.
inline constexpr uint32_t PUBLIC_LINE_MAX_SIZE = 65536;

// Parses the first line of text (size bytes): bits, e and n in decimal
// digits, each followed by one space, then the comment up to the first
// "\n" or the end of the text (it may be empty or hold spaces; a line that
// ends right after n has an empty one). bits must fit 32 bits. Returns 1
// with key's integers initialised (the caller clears them) and, when
// comment_return is not null, the comment as a new allocation (xfree); 0
// with nothing initialised or allocated.
int keyfile_parse_public_line(const char* text, size_t size, RSAPublicKey* key, char** comment_return);

// Reads the public key from filename: the clear part of a key file (no
// passphrase needed) when the file begins with the key file magic, else
// the public key line. Returns 1 as keyfile_load_public does, 0 when the
// file cannot be read, is no regular file, is larger than
// PUBLIC_LINE_MAX_SIZE or holds neither (nothing initialised or allocated). Fatal, as keyfile_load_public
// is, for a key file whose clear part runs past its end.
int keyfile_load_any_public(const char* filename, RSAPublicKey* key, char** comment_return);
