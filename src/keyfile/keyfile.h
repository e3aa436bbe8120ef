// The private key file: magic, cipher number, bits, n, e and comment in the
// clear, then d, u, p, q behind four check bytes, encrypted under the MD5 of
// the passphrase.
#pragma once

#include <cstdint>
#include <span>

#include "keyfile/buffer.h"
#include "random/randoms.h"
#include "rsa/rsa.h"

inline constexpr uint32_t KEYFILE_MAX_SIZE = 32000;

// 1 when data begins with the key file magic and its 0x00 end byte.
int keyfile_has_magic(const uint8_t* data, uint32_t size);

// The bytes of a key file for key under passphrase (empty: cipher 0, else
// 1), appended to image (the caller releases it with buffer_free, which
// wipes it); two check bytes are drawn from state. The private part, the
// cipher context and the check bytes are wiped. Used with keyfile_commit_pair
// or keyfile_commit_file (output.h), which write the bytes safely.
void keyfile_encode_private(const char* passphrase, const RSAPrivateKey* key, const char* comment,
                            RandomState* state, Buffer* image);

// Writes the key under passphrase (empty: cipher 0, else 1), drawing two
// check bytes from state, as keyfile_commit_file writes a secret: beside
// the name, flushed to disk and renamed over it, so the old file is replaced
// only once the new one is whole; a symbolic link at the name is replaced,
// never followed. The file ends with mode 0600. Returns 1 on success; 0 with
// errno of the failing step (EEXIST when a directory, device, FIFO or socket
// is at the name; EAGAIN when the name changed while the file was written),
// the old file left as it was and no temporary file behind. The private
// part, the cipher context and the check bytes are wiped.
int keyfile_save_private(const char* filename, const char* passphrase, const RSAPrivateKey* key,
                         const char* comment, RandomState* state);

// Reads and decrypts a key file (at most KEYFILE_MAX_SIZE bytes). Returns 1
// with every field of key set (the caller clears it) and, when comment_return
// is not null, the comment as a new allocation (xfree). The decrypted values
// count only when they form the key of the clear part: p q = n, u p = 1 mod q,
// e d = 1 mod p - 1 and mod q - 1; so a wrong passphrase that happens to pass
// the check bytes is still refused. Returns 0 when the file is unreadable,
// not a key file, names DES or triple DES over a part that is not whole
// blocks, or the passphrase is wrong (check bytes or values); nothing is then
// left to release and *comment_return is null. Fatal for a field that runs
// past the data (a damaged file, or a wrong passphrase past the check bytes)
// and for a cipher number without a cipher. Decrypted data, the cipher
// context and the check bytes are wiped.
int keyfile_load_private(const char* filename, const char* passphrase, RSAPrivateKey* key,
                         char** comment_return);

// Reads the clear part only: bits, n, e and, when comment_return is not
// null, the comment; any cipher number is accepted, and handed back in
// *cipher_return when that is not null (so a caller knows whether the file
// needs a passphrase at all). Returns 1 on success, 0 (nothing initialised,
// *comment_return and *cipher_return untouched) otherwise. Fatal for a field
// that runs past the data.
int keyfile_load_public(const char* filename, RSAPublicKey* key, char** comment_return,
                        int* cipher_return = nullptr);

// The same two readers over the bytes of a key file read by the caller (the
// whole file, at most KEYFILE_MAX_SIZE bytes), so that a command reads its
// file once and opens what it read. Results, ownership and fatal cases are
// those of keyfile_load_private and keyfile_load_public.
int keyfile_parse_private(std::span<const uint8_t> bytes, const char* passphrase, RSAPrivateKey* key,
                          char** comment_return);
int keyfile_parse_public(std::span<const uint8_t> bytes, RSAPublicKey* key, char** comment_return,
                         int* cipher_return = nullptr);

// Whether a key file stored with this cipher number needs a passphrase to
// open: 1 for every cipher but "none". A file stored without a cipher is
// opened with the empty passphrase and never asks.
int keyfile_needs_passphrase(int cipher);

// 1 when bytes begin with a key file's magic and hold its whole clear part
// (cipher, bits, n, e and the comment), so that keyfile_parse_public reads
// it without running past the end; 0 otherwise. For readers that must go
// on past a damaged file instead of ending the program.
int keyfile_clear_part_whole(std::span<const uint8_t> bytes);
