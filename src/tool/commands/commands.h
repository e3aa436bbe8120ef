// The commands of the tool. Each is given the parsed options and the user's
// record, prints what it prints and returns the status the run ends with: 0
// on success, 1 on a failure it has reported. Fatal errors of the lower
// layers end the process on their own (status 255).
#pragma once

#include <pwd.h>

#include "tool/cli/invocation.h"

// Makes a new key pair and stores it (the default command).
int command_new_key(const Invocation& invocation, const passwd& user);
// -p: the key file under a new passphrase.
int command_change_passphrase(const Invocation& invocation, const passwd& user);
// -c: the key file with a new comment, and its ".pub" file rewritten.
int command_change_comment(const Invocation& invocation, const passwd& user);
// -l: the fingerprint of every key given.
int command_fingerprint(const Invocation& invocation, const passwd& user);
// -e: the key in a standard encoding.
int command_export(const Invocation& invocation, const passwd& user);
// -i: a PEM private key stored as a new key file.
int command_import(const Invocation& invocation, const passwd& user);
// -a: every key given checked for known weaknesses. Its status is a set of
// bits: 1 an error, 2 some input could not be read, 4 a key is vulnerable.
int command_audit(const Invocation& invocation, const passwd& user);
