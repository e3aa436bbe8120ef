// Every text the tool shows its user, in one place: prompts, results,
// failures and warnings. The classic commands (new key, -p, -c) show theirs
// byte for byte as scripts and users have always read them.
#pragma once

// Start-up and the command line.
inline constexpr char MSG_NO_USER[] = "You don't exist, go away!\n";
inline constexpr char MSG_NO_USER_DIRECTORY[] = "Could not create directory '%s'.";  // log_error adds "\n"
inline constexpr char MSG_BAD_BITS[] = "Bits has bad value.\n";
inline constexpr char MSG_VERSION[] = "morvik version %s\n";
inline constexpr char MSG_USAGE[] = "Usage: %s [-b bits] [-p] [-c] [-f file] [-P pass] [-N new-pass] [-C comment]\n";
inline constexpr char MSG_TOO_MANY_ARGUMENTS[] = "Too many arguments.\n";
inline constexpr char MSG_P_AND_C[] = "Can only have one of -p and -c.\n";
inline constexpr char MSG_TWO_COMMANDS[] = "Can only have one of -p, -c, -l, -e, -i and -a.\n";
inline constexpr char MSG_STDOUT_FAILED[] = "Could not write to standard output.\n";
// A name and the system's reason it could not be used, as perror prints them.
inline constexpr char MSG_SYSTEM_ERROR[] = "%s: %s\n";
// The library's own reason follows, e.g. "libcrypto.so.3: cannot open shared object file: ...".
inline constexpr char MSG_NO_LIBCRYPTO[] = "This command needs libcrypto, which could not be loaded: %s.\n";

// Questions.
inline constexpr char PROMPT_EXISTING_KEY_FILE[] = "Enter file in which the key is ($HOME/%s): ";
inline constexpr char PROMPT_NEW_KEY_FILE[] = "Enter file in which to save the key ($HOME/%s): ";
inline constexpr char MSG_ALREADY_EXISTS[] = "%s already exists.\n";
inline constexpr char MSG_NAME_TOO_LONG[] = "File name is too long: at most %zu characters.\n";
inline constexpr char PROMPT_OVERWRITE[] = "Overwrite (y/n)? ";
inline constexpr char PROMPT_NEW_COMMENT[] = "Enter new comment: ";
inline constexpr char MSG_END_OF_INPUT[] = "End of input at \"%s\".\n";

// Passphrase prompts (shown by the no-echo reader on standard error).
inline constexpr char PROMPT_NEW_KEY_PASSPHRASE[] = "Enter passphrase (empty for no passphrase): ";
inline constexpr char PROMPT_PASSPHRASE_AGAIN[] = "Enter same passphrase again: ";
inline constexpr char PROMPT_OLD_PASSPHRASE[] = "Enter old passphrase: ";
inline constexpr char PROMPT_NEW_PASSPHRASE[] = "Enter new passphrase (empty for no passphrase): ";
inline constexpr char PROMPT_PASSPHRASE[] = "Enter passphrase: ";
inline constexpr char PROMPT_EXPORT_PASSPHRASE[] = "Enter export passphrase (empty for no passphrase): ";
inline constexpr char PROMPT_IMPORT_PASSPHRASE[] = "Enter passphrase of the key to import: ";
// A new key (and an export) asks both again; -p gives up, in its own words.
inline constexpr char MSG_MISMATCH_ASK_AGAIN[] = "Passphrases do not match.  Try again.\n";
inline constexpr char MSG_MISMATCH_GIVE_UP[] = "Pass phrases do not match.  Try again.\n";

// Passphrases and comments given.
inline constexpr char MSG_PASSPHRASE_TOO_LONG[] = "Passphrase is too long: at most %zu characters can be typed.\n";
inline constexpr char MSG_COMMENT_NOT_ONE_LINE[] = "Comment must be one line without control characters.\n";
inline constexpr char MSG_SOURCE_UNREADABLE[] = "Could not read the passphrase from %s: %s.\n";
inline constexpr char MSG_SOURCE_VARIABLE_UNSET[] = "The passphrase variable %s is not set.\n";
inline constexpr char MSG_SOURCE_UNKNOWN[] =
    "Unknown passphrase source '%.*s': use pass:TEXT, env:VAR, file:PATH, fd:N or stdin.\n";
// A source that gives nothing: the source as given, then -P or -N.
inline constexpr char MSG_SOURCE_EMPTY[] =
    "The passphrase from %s is empty; to use no passphrase, say so with pass: or %s ''.\n";
// Why a source was not read, after MSG_SOURCE_UNREADABLE.
inline constexpr char REASON_SOURCE_DEVICE[] = "it is a device, not a file or a pipe";
inline constexpr char REASON_SOURCE_NOT_A_FILE[] = "it is not a file or a pipe";
inline constexpr char REASON_SOURCE_TOO_LARGE[] = "it is larger than 64 KiB";

// A new key and its files.
inline constexpr char MSG_INITIALIZING[] = "Initializing random number generator...\n";
inline constexpr char MSG_NO_KERNEL_RANDOM[] = "Could not get random bytes from the kernel: %s.\n";
inline constexpr char MSG_SAVING_FAILED[] = "Saving the key failed: %s: %s.\n";
inline constexpr char MSG_IDENTIFICATION_SAVED[] = "Your identification has been saved in %s.\n";
inline constexpr char MSG_PUBLIC_KEY_IS[] = "Your public key is:\n";
inline constexpr char MSG_PUBLIC_KEY_SAVED[] = "Your public key has been saved in %s\n";
inline constexpr char MSG_PUBLIC_KEY_NOT_SAVED[] = "Could not save your public key in %s\n";

// Files given to a command, and the one run at a time on a key.
inline constexpr char MSG_NOT_REGULAR[] = "%s is not a regular file.\n";
inline constexpr char MSG_INPUT_TOO_LARGE[] = "%s is too large.\n";
inline constexpr char MSG_KEY_FILE_IS_LINK[] = "%s is a symbolic link: name the key file it points to.\n";
inline constexpr char MSG_KEY_IN_USE[] = "%s is in use by another run; try again when it is done.\n";
// A new key with -f whose name another run holds or took meanwhile is kept under a free name.
inline constexpr char MSG_KEY_IN_USE_SAVED_INSTEAD[] =
    "%s is in use by another run; the new key was saved in %s instead.\n";
inline constexpr char MSG_SAVED_INSTEAD[] = "The new key was saved in %s instead.\n";
inline constexpr char MSG_KEY_FILE_HAS_LINKS[] =
    "%s has other names (hard links), which would keep the key as it is now; remove the other names, or copy "
    "the key to a file of its own, and try again.\n";
inline constexpr char MSG_LOCK_FAILED[] = "Could not lock %s: %s.\n";
// Why an output was not written, after MSG_SAVING_FAILED or MSG_WRITING_FAILED.
inline constexpr char REASON_NOT_REGULAR[] = "not a regular file";
inline constexpr char REASON_IS_INPUT[] = "it is the file being read";
inline constexpr char REASON_CHANGED[] = "changed by another program meanwhile";
inline constexpr char REASON_NOT_OURS[] = "it belongs to another user";
inline constexpr char REASON_UNDER_DEV[] = "files under /dev are never replaced";
// The key file was replaced but its ".pub" could not be.
inline constexpr char MSG_PUBLIC_KEY_STALE[] =
    "The key file is saved; write its public key file again with: morvik -e pub -f %s -o %s.pub\n";

// Opening and changing a key file.
inline constexpr char MSG_NOT_A_KEY_FILE[] = "%s is not a valid key file.\n";
inline constexpr char MSG_BAD_PASSPHRASE[] = "Bad passphrase.\n";
inline constexpr char MSG_KEY_HAS_COMMENT[] = "Key has comment '%s'\n";
inline constexpr char MSG_SAVED_WITH_NEW_PASSPHRASE[] = "Your identification has been saved with the new passphrase.\n";
inline constexpr char MSG_KEY_NOW_HAS_COMMENT[] = "Key now has comment '%s'\n";
inline constexpr char MSG_COMMENT_CHANGED[] = "The comment in your key file has been changed.\n";

// Fingerprints, exports and imports.
inline constexpr char MSG_ENTRY_PROBLEM[] = "%s:%u: %s\n";
inline constexpr char MSG_FINGERPRINT_FAILED[] = "Computing the fingerprint failed: %s.\n";
inline constexpr char MSG_ENTRY_FINGERPRINT_FAILED[] = "%s:%u: computing the fingerprint failed: %s\n";
inline constexpr char MSG_UNKNOWN_EXPORT_FORMAT[] = "Unknown export format '%s': use pub, pem or pkcs8.\n";
inline constexpr char MSG_PRIVATE_KEY_NOT_TO_STDOUT[] =
    "A private key is never written to standard output: name its file with -o.\n";
inline constexpr char MSG_PRIVATE_KEY_NOT_TO_TERMINAL[] =
    "A private key is never written to standard error or to a terminal: name its file with -o.\n";
inline constexpr char MSG_EXPORT_FAILED[] = "Exporting the key failed: %s.\n";
inline constexpr char MSG_WRITING_FAILED[] = "Writing %s failed: %s.\n";
inline constexpr char MSG_PRIVATE_KEY_SAVED[] = "Your private key has been saved in %s\n";
inline constexpr char MSG_IMPORT_NOT_RSA[] = "%s is not an RSA key.\n";
inline constexpr char MSG_IMPORT_MULTI_PRIME[] = "%s is an RSA key of more than two primes, which cannot be stored.\n";
inline constexpr char MSG_IMPORT_READ_FAILED[] = "Reading %s failed: %s.\n";
inline constexpr char MSG_IMPORT_NOT_PEM[] = "%s is not a PEM private key.\n";
inline constexpr char MSG_IMPORT_SIZE[] = "%s has a modulus of %zu bits; keys of %u to %u bits can be stored.\n";
inline constexpr char MSG_IMPORT_EXPONENT[] = "%s has a public exponent that is not below its modulus.\n";
inline constexpr char MSG_IMPORT_VALUE_TOO_LARGE[] = "%s holds a value too large for a key file.\n";
inline constexpr char MSG_IMPORT_PRIME_TOO_SMALL[] = "%s has a prime of fewer than %u bits.\n";
inline constexpr char MSG_IMPORT_UNBALANCED[] =
    "%s has a prime of %zu bits in a %zu-bit modulus; each prime needs at least %zu bits (40 %%), since a smaller "
    "one can be found by the elliptic-curve method.\n";
inline constexpr char MSG_IMPORT_NOT_PRIMES[] = "%s does not hold two primes.\n";
inline constexpr char MSG_IMPORT_VALUES_DISAGREE[] = "%s does not hold a valid RSA key: its values do not agree.\n";
inline constexpr char MSG_IMPORT_SELF_TEST[] = "%s failed the self-test of the key.\n";

// Audits: a finding or a clean key per line, the name of a key first.
inline constexpr char MSG_AUDIT_LINE[] = "%s: %s\n";
inline constexpr char MSG_AUDIT_OK[] = "%s: ok\n";
inline constexpr char MSG_AUDIT_BAD_LINE[] = "%s:%llu: %s\n";
inline constexpr char MSG_BAD_MAX_MEMORY[] =
    "Bad memory size '%s': use a number of bytes, or one followed by K, M, G or T.\n";
inline constexpr char MSG_AUDIT_PROGRESS_READ[] = "\rreading keys: %llu";
inline constexpr char MSG_AUDIT_PROGRESS_CHECK[] = "\rchecking keys: %3.0f%%";
inline constexpr char MSG_AUDIT_PROGRESS_SHARED[] = "\rlooking for shared primes (%s, group %u of %u): %3.0f%%";
inline constexpr char MSG_AUDIT_SHARED_FAILED[] = "Looking for shared primes failed: %s.\n";
inline constexpr char MSG_NEW_KEY_VULNERABLE[] =
    "Internal error: the new key failed its audit and is not saved: %s\n";

// Warnings: one line each on standard error, never a refusal.
inline constexpr char WARN_SMALL_KEY[] =
    "warning: a key of %d bits is too small to be safe; ask for 2048 or more with -b\n";
inline constexpr char WARN_WEAK_PASSPHRASE[] =
    "warning: weak passphrase (%s); the key file is protected by nothing but its passphrase against offline "
    "guessing\n";
inline constexpr char WARN_SHARED_PASSPHRASE_FILE[] = "warning: passphrase file %s can be read by other users\n";
