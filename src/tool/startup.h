// What the tool does to its own process before anything else, so that a
// secret never reaches a core file, a stale stdio buffer or a file that took
// the place of a closed standard stream.
#pragma once

#include <pwd.h>

// Run first in main, before any file is opened:
// - a closed descriptor 0, 1 or 2 is taken by /dev/null opened read-only, so
//   a file the tool opens never becomes a standard stream, and writes to a
//   closed standard output still fail (ends with status 255 when /dev/null
//   cannot be opened);
// - the process is made non-dumpable and its core file limit is set to 0;
// - GMP allocates through the wiping allocator (support/wiping_alloc.h), so
//   no integer's limbs survive their release or a move;
// - standard input is unbuffered, so no stdio buffer keeps a typed line or a
//   piped passphrase.
void morvik_protect_process();

// Creates the per-user directory "zef" under the home directory (mode 0755)
// when stat finds nothing there; a failure is reported with log_error and
// is not fatal.
void morvik_make_user_directory(const passwd& user);

// For a command that uses the standard encodings (a new key's fingerprint,
// -l, -e pem, -e pkcs8, -i): opens libcrypto, which only such commands load,
// so that a missing one stops the command before it has asked, made or
// written anything. Returns 1; or 0 after MSG_NO_LIBCRYPTO on standard error.
int require_libcrypto();
