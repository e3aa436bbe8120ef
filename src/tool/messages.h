// The texts of the classic commands (new key, -p, -c) and of the start-up,
// which scripts and users have always read byte for byte: kept here, apart,
// so that none changes by accident. Every other message stands in the file
// that prints it.
#pragma once

// Start-up and the command line.
inline constexpr char MSG_NO_USER[] = "You don't exist, go away!\n";
inline constexpr char MSG_NO_USER_DIRECTORY[] = "Could not create directory '%s'.";  // log_error adds "\n"
inline constexpr char MSG_BAD_BITS[] = "Bits has bad value.\n";
inline constexpr char MSG_VERSION[] = "morvik version %s\n";
inline constexpr char MSG_USAGE[] = "Usage: %s [-b bits] [-p] [-c] [-f file] [-P pass] [-N new-pass] [-C comment]\n";
inline constexpr char MSG_TOO_MANY_ARGUMENTS[] = "Too many arguments.\n";
inline constexpr char MSG_P_AND_C[] = "Can only have one of -p and -c.\n";
// A name and the system's reason it could not be used, as perror prints them.
inline constexpr char MSG_SYSTEM_ERROR[] = "%s: %s\n";

// Questions.
inline constexpr char PROMPT_EXISTING_KEY_FILE[] = "Enter file in which the key is ($HOME/%s): ";
inline constexpr char PROMPT_NEW_KEY_FILE[] = "Enter file in which to save the key ($HOME/%s): ";
inline constexpr char MSG_ALREADY_EXISTS[] = "%s already exists.\n";
inline constexpr char PROMPT_OVERWRITE[] = "Overwrite (y/n)? ";
inline constexpr char PROMPT_NEW_COMMENT[] = "Enter new comment: ";

// Passphrase prompts (shown by the no-echo reader on standard error).
inline constexpr char PROMPT_NEW_KEY_PASSPHRASE[] = "Enter passphrase (empty for no passphrase): ";
inline constexpr char PROMPT_PASSPHRASE_AGAIN[] = "Enter same passphrase again: ";
inline constexpr char PROMPT_OLD_PASSPHRASE[] = "Enter old passphrase: ";
inline constexpr char PROMPT_NEW_PASSPHRASE[] = "Enter new passphrase (empty for no passphrase): ";
inline constexpr char PROMPT_PASSPHRASE[] = "Enter passphrase: ";
// A new key (and an export) asks both again; -p gives up, in its own words.
inline constexpr char MSG_MISMATCH_ASK_AGAIN[] = "Passphrases do not match.  Try again.\n";
inline constexpr char MSG_MISMATCH_GIVE_UP[] = "Pass phrases do not match.  Try again.\n";

// A new key and its files.
inline constexpr char MSG_INITIALIZING[] = "Initializing random number generator...\n";
inline constexpr char MSG_SAVING_FAILED[] = "Saving the key failed: %s: %s.\n";
inline constexpr char MSG_IDENTIFICATION_SAVED[] = "Your identification has been saved in %s.\n";
inline constexpr char MSG_PUBLIC_KEY_IS[] = "Your public key is:\n";
inline constexpr char MSG_PUBLIC_KEY_SAVED[] = "Your public key has been saved in %s\n";
inline constexpr char MSG_PUBLIC_KEY_NOT_SAVED[] = "Could not save your public key in %s\n";

// Opening and changing a key file.
inline constexpr char MSG_NOT_A_KEY_FILE[] = "%s is not a valid key file.\n";
inline constexpr char MSG_BAD_PASSPHRASE[] = "Bad passphrase.\n";
inline constexpr char MSG_KEY_HAS_COMMENT[] = "Key has comment '%s'\n";
inline constexpr char MSG_SAVED_WITH_NEW_PASSPHRASE[] = "Your identification has been saved with the new passphrase.\n";
inline constexpr char MSG_KEY_NOW_HAS_COMMENT[] = "Key now has comment '%s'\n";
inline constexpr char MSG_COMMENT_CHANGED[] = "The comment in your key file has been changed.\n";
