// Text that came from a file (a key's comment, an imported name) shown on a
// terminal: bytes that a terminal would act on are spelled out instead, so a
// stored comment can neither move the cursor nor rewrite what was printed.
#pragma once

#include <string>
#include <string_view>

// bytes as they may be shown: printable ASCII (0x20 to 0x7e) unchanged, a
// backslash included, so an ordinary comment prints byte for byte as it is
// stored; "\r", "\n" and "\t" for those three; "\xNN" (two lower-case hex
// digits) for every other byte below 0x20 and every byte from 0x7f up, so
// both the C0 and C1 control sets and any bytes that are not ASCII are shown
// by value. A zero byte is shown as "\x00" and does not end the text.
std::string escape_for_terminal(std::string_view bytes);

// bytes as one word for a POSIX shell: unchanged when every byte is a letter,
// a digit or one of "_@%+=:,./-" (and there is at least one), else in single
// quotes, each ' written as '\''. Meant for a command the user is told to
// type; shown on a terminal it still goes through escape_for_terminal.
std::string shell_quote(std::string_view bytes);
