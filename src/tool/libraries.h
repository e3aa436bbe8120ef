// Libraries that only some commands use are opened when such a command
// starts, so that a missing one stops the command before it has asked,
// made or written anything, and every other command runs without them.
#pragma once

// For a command that uses the standard encodings (a new key's fingerprint,
// -l, -e pem, -e pkcs8, -i): opens libcrypto. Returns 1; or 0 after printing
// MSG_NO_LIBCRYPTO on standard error, and the command ends with status 1.
int require_libcrypto();
