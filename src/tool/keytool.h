// The three commands of the tool and the records they share. Every command
// ends the process itself: status 0 on success, 1 on a user-level failure.
#pragma once

#include <pwd.h>

#include <cstdio>
#include <string_view>

#include "random/randoms.h"
#include "rsa/rsa.h"
#include "tool/prompt.h"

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

// Saves keytool_private_key as a new key is saved: the file name from -f or
// asked, the overwrite question, the passphrase given (null: asked twice),
// the comment from -C or user@host, the ".pub" beside it. The key and the
// pool are wiped before the public key line is printed. Used by the new
// key command and by -i.
[[noreturn]] void keytool_store_new_key(const passwd* pw, const char* given_passphrase);

// Checks what the command line gives a new key before anything is done:
// given_passphrase (if any) with keytool_check_new_passphrase and -C (as
// it will be stored, cut to 1023 characters) with keytool_check_comment.
// Returns 1, or 0 after their message.
int keytool_new_key_options_usable(const char* given_passphrase);

// Seeds keytool_random_state from the seed file at seed_path (or system
// noise), adds the kernel's random bytes and renews the seed file. Returns
// 1, or 0 after "Could not get random bytes from the kernel: %s.\n" when
// the kernel gives none (the seed file is then not renewed).
int keytool_seed_pool(const char* seed_path);

// -l: prints "<bits of n> sha256:<hex> <comment>" for a key file or a
// ".pub" file.
[[noreturn]] void keytool_fingerprint(const passwd* pw);

// -e: writes the key in a standard encoding ("pub", "pem" or "pkcs8").
[[noreturn]] void keytool_export(const passwd* pw);

// -i: reads a PEM private key and saves it as a new key.
[[noreturn]] void keytool_import(const passwd* pw);

// Name buffer of the commands that open an existing key file.
inline constexpr size_t KEYTOOL_NAME_SIZE = 1024;
// Buffer of a yes/no answer.
inline constexpr size_t KEYTOOL_ANSWER_SIZE = 1024;

// The name of an existing key file as -p and -c take it: -f cut to 1023
// characters, or "Enter file in which the key is ($HOME/zef/identity): "
// answered on standard input (end of input: status 1; empty: the default
// path). name holds KEYTOOL_NAME_SIZE bytes.
void keytool_ask_existing_key_file(const passwd* pw, char* name);

// Ends the run with perror(name) and status 1 when stat finds no file.
void keytool_require_existing(const char* name);

// Returns 1 when nothing is at name, or when the user answers the
// "%s already exists." / "Overwrite (y/n)? " question with y or Y; 0 for
// any other answer or end of input.
int keytool_may_overwrite(const char* name);

// Reads one line from standard input into buffer (size bytes) and cuts it at
// its first "\n"; the rest of a line longer than the buffer is read and
// dropped so that it cannot answer the next question. When stored is not
// null it receives the number of bytes kept (a zero byte typed in the line
// counts, though it ends the text). Returns 1, or 0 at end of input with
// nothing read.
int keytool_read_line(char* buffer, size_t size, size_t* stored = nullptr);

// Longest passphrase the prompt keeps, so the longest that can ever be typed.
inline constexpr size_t KEYTOOL_MAX_NEW_PASSPHRASE = PROMPT_PASSPHRASE_MAX;

// Whether passphrase may become the passphrase of a key: 1 when it has at
// most 128 characters; otherwise prints "Passphrase is too long: at most 128
// characters can be typed.\n" on standard output and returns 0. A current
// passphrase that opens an existing file is not checked.
int keytool_check_new_passphrase(const char* passphrase);

// Whether comment may become the comment of a key: 1 when none of its bytes
// is a control character (0x00 to 0x1f, 0x7f), which would break the one
// line of the ".pub" file; bytes from 0x80 up are fine. Otherwise prints
// "Comment must be one line without control characters.\n" on standard
// output and returns 0. Comments already stored in a file are not checked.
int keytool_check_comment(std::string_view comment);

// Ends a run that succeeded: standard output is flushed first, and if any
// write to it failed (a full device, a closed stream) the run ends with
// "Could not write to standard output.\n" on standard error and status 1
// instead of 0.
[[noreturn]] void keytool_exit_success();

// A new passphrase: first_prompt, then "Enter same passphrase again: ",
// both without echo; when the answers differ, "Passphrases do not match.
// Try again.\n" and both are asked again. Returns the passphrase (release
// it with keytool_release_passphrase), or null at end of input with
// nothing left to release.
char* keytool_ask_passphrase_twice(const char* first_prompt);

// Overwrites a passphrase with zero bytes over its length and releases it
// (a null pointer is ignored).
void keytool_release_passphrase(char* passphrase);

// Copies text into buffer (size bytes), cut to size - 1 characters.
void keytool_copy_cut(char* buffer, size_t size, const char* text);

// The public key line: bits "%d ", e, " ", n in decimal, " %s\n" of comment.
// Returns 1, or 0 when the stream reports a write error.
int keytool_write_public_key(FILE* file, const RSAPublicKey* key, const char* comment);

// Writes the public key line to the file named key_file plus ".pub", through
// a temporary file renamed over the name (a symbolic link there is replaced,
// not written through; bits as a rewrite in place would leave them). On
// failure prints "Could not save your public key in %s\n" with that name and
// exits with status 1, an old ".pub" file left whole. Returns the ".pub" name
// (xfree).
char* keytool_save_public_key(const char* key_file, const RSAPublicKey* key, const char* comment);
