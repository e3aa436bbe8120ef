// The format a command writes a key file in, chosen from the command line
// once: sealed at the cost --kdf-cost gives (or the default), or the classic
// format with --classic-format; and the encoding with its failures said.
#pragma once

#include "keyfile/keyfile.h"
#include "tool/cli/invocation.h"
#include "tool/terminal/ask.h"

// What a new key, -p or -i writes.
KeyFileFormat store_format(const Invocation& invocation);

// What -c writes over a file it read: a sealed file stays sealed, at the
// cost --kdf-cost gives or else at the cost it was sealed at; a classic
// file is sealed as a new key would be (so rewriting a key never keeps it
// weak), unless --classic-format asks for the classic format.
KeyFileFormat store_format_kept(const Invocation& invocation, std::span<const uint8_t> file);

// The warnings the chosen format calls for, each a line of its own on
// standard error: the classic format is weak against offline guessing; a
// cost below the floor makes a key easy to guess at offline.
void store_warn_format(const Invocation& invocation);

// Encodes the key file into image (keyfile_encode_private). Returns 1, or 0
// after saying on the console why the key could not be sealed.
int store_encode(const Console& console, const char* passphrase, const RSAPrivateKey& key, const char* comment,
                 RandomState* state, const KeyFileFormat& format, Buffer* image);
