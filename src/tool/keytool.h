// The three commands of the tool and the records they share. Every command
// ends the process itself: status 0 on success, 1 on a user-level failure.
#pragma once

#include <pwd.h>

#include <cstdio>

#include "random/randoms.h"
#include "rsa/rsa.h"

// Process-wide records owned by the command layer; all zero at start.
extern RandomState keytool_random_state;
extern RSAPrivateKey keytool_private_key;
extern RSAPublicKey keytool_public_key;

// Generates a key pair of opt_bits bits, asks where to save it and for a
// passphrase, writes the private key file and the ".pub" file.
[[noreturn]] void keytool_new_key(const passwd* pw);

// Re-encrypts an existing key file under a new passphrase (-p).
[[noreturn]] void keytool_change_passphrase(const passwd* pw);

// Replaces the comment of an existing key file and rewrites its ".pub" file (-c).
[[noreturn]] void keytool_change_comment(const passwd* pw);

// Reads one line from standard input into buffer (size bytes) and cuts it at
// its first "\n"; the rest of a line longer than the buffer is read and
// dropped so that it cannot answer the next question. Returns 1, or 0 at end
// of input with nothing read.
int keytool_read_line(char* buffer, size_t size);

// Overwrites a passphrase with zero bytes over its length and releases it
// (a null pointer is ignored).
void keytool_release_passphrase(char* passphrase);

// Copies text into buffer (size bytes), cut to size - 1 characters.
void keytool_copy_cut(char* buffer, size_t size, const char* text);

// The public key line: bits "%d ", e, " ", n in decimal, " %s\n" of comment.
// Returns 1, or 0 when the stream reports a write error.
int keytool_write_public_key(FILE* file, const RSAPublicKey* key, const char* comment);

// Writes the public key line to the file named key_file plus ".pub" (mode
// "wt"). On failure prints "Could not save your public key in %s\n" with
// that name and exits with status 1. Returns the ".pub" name (xfree).
char* keytool_save_public_key(const char* key_file, const RSAPublicKey* key, const char* comment);
