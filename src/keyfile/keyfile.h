// The private key file: magic, cipher number, bits, n, e and comment in the
// clear, then the private part. In the classic format d, u, p, q stand
// behind four check bytes, encrypted under the MD5 of the passphrase; in the
// sealed format (cipher SEALED_CIPHER, sealed.h) they are sealed under a
// slow, salted derivation of it, with the clear part bound to them.
#pragma once

#include <cstdint>
#include <span>

#include "keyfile/buffer.h"
#include "keyfile/sealed.h"
#include "random/randoms.h"
#include "rsa/rsa.h"

inline constexpr uint32_t KEYFILE_MAX_SIZE = 32000;

// 1 when data begins with the key file magic and its 0x00 end byte.
int keyfile_has_magic(const uint8_t* data, uint32_t size);

// The format a key file is written in: the classic one (cipher 1, IDEA
// keyed by the MD5 of the passphrase) or the sealed one at a cost.
struct KeyFileFormat {
    bool sealed = false;
    SealedParams params{};  // scrypt's cost, when sealed
};
inline constexpr KeyFileFormat KEYFILE_CLASSIC{};

// Whether a key file written in format under passphrase is sealed: the
// empty passphrase has no secret to seal with, and is stored without a
// cipher in either format.
inline bool keyfile_seals(const char* passphrase, const KeyFileFormat& format)
{
    return format.sealed && passphrase[0] != '\0';
}

// The bytes of a key file for key under passphrase, appended to image (the
// caller releases it with buffer_free, which wipes it): SEALED_CIPHER when
// keyfile_seals, with the salt and nonce drawn from state; otherwise cipher
// 0 for the empty passphrase (a file that opens without a question) or 1,
// with two check bytes drawn from state. The private part, the cipher context and
// the check bytes are wiped. Returns SealedResult::ok, or what sealing
// returned (image is then as it was given). Used with keyfile_commit_pair
// or keyfile_commit_file (output.h), which write the bytes safely.
SealedResult keyfile_encode_private(const char* passphrase, const RSAPrivateKey* key, const char* comment,
                                    RandomState* state, Buffer* image, const KeyFileFormat& format = KEYFILE_CLASSIC);

// Writes the key under passphrase in format (as keyfile_encode_private
// encodes it; a failure to seal returns 0 with errno EINVAL), drawing
// from state, as keyfile_commit_file writes a secret: beside
// the name, flushed to disk and renamed over it, so the old file is replaced
// only once the new one is whole; a symbolic link at the name is replaced,
// never followed. The file ends with mode 0600. Returns 1 on success; 0 with
// errno of the failing step (EEXIST when a directory, device, FIFO or socket
// is at the name; EAGAIN when the name changed while the file was written),
// the old file left as it was and no temporary file behind. The private
// part, the cipher context and the check bytes are wiped.
int keyfile_save_private(const char* filename, const char* passphrase, const RSAPrivateKey* key,
                         const char* comment, RandomState* state, const KeyFileFormat& format = KEYFILE_CLASSIC);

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
// and for a cipher number without a cipher. A sealed file (SEALED_CIPHER)
// opens only when its tag matches, so a changed clear part is refused like
// a wrong passphrase; it never ends the program. When why is not null, it
// tells why 0 was returned: wrong_passphrase for a classic file (wrong
// passphrase or damaged, as the check bytes cannot tell them apart), and
// for a sealed file what sealed_open found. Decrypted data, the derived
// key, the cipher context and the check bytes are wiped.
int keyfile_load_private(const char* filename, const char* passphrase, RSAPrivateKey* key,
                         char** comment_return, SealedResult* why = nullptr);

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
                          char** comment_return, SealedResult* why = nullptr);

// For a whole sealed key file (one that keyfile_clear_part_whole accepts,
// of cipher SEALED_CIPHER): the cost its sealed part names, in *params
// unless that is null (to ask only whether a file is sealed). Returns 0 when
// the file is of another cipher or its sealed header is not readable.
int keyfile_sealed_params(std::span<const uint8_t> bytes, SealedParams* params);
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
