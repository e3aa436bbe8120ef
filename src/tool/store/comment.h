// The rules for a key's comment: one line of at most 1023 characters.
#pragma once

#include <pwd.h>

#include <string>
#include <string_view>

#include "tool/cli/invocation.h"
#include "tool/terminal/ask.h"

// Whether comment may become the comment of a key: 1 when none of its bytes
// is a control character (0x00 to 0x1f, 0x7f), which would break the one
// line of the ".pub" file; bytes from 0x80 up are fine. Otherwise prints
// MSG_COMMENT_NOT_ONE_LINE on the console and returns 0. Comments already
// stored in a file are not checked.
int comment_fits(const Console& console, std::string_view comment);

// The comment a -C text gives: cut to 1023 characters.
std::string_view comment_given(const char* comment);

// A -C comment given to a new key, -c or -i is one line (comment_fits),
// checked before anything is done. Returns 1, or 0 after the message.
int comment_given_fits(const Console& console, const Invocation& invocation);

// The comment of a new key into *comment: -C (cut), else user@host (cut to
// 1023 characters). Returns 1, or 0 after perror when the host name is not
// available.
int comment_for_new_key(const char* given, const passwd& user, std::string* comment);
