// Text that came from a file (a key's comment, an imported name) shown on a
// terminal: bytes that a terminal would act on are spelled out instead, so a
// stored comment can neither move the cursor nor rewrite what was printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// bytes as they may be shown: printable ASCII (0x20 to 0x7e) unchanged, a
// backslash included, so an ordinary comment prints byte for byte as it is
// stored; "\r", "\n" and "\t" for those three; "\xNN" (two lower-case hex
// digits) for every other byte below 0x20 and every byte from 0x7f up, so
// both the C0 and C1 control sets and any bytes that are not ASCII are shown
// by value. A zero byte is shown as "\x00" and does not end the text.
std::string escape_for_terminal(std::string_view bytes);

// The same for a terminal that shows UTF-8: every valid UTF-8 character
// that a display shows as a character is kept as it is (so "José Müller"
// reads as typed); the characters a display acts on (acts_on_display) are
// escaped byte by byte as above, and so is every byte of a sequence that is
// not valid UTF-8 (overlong forms, surrogates, beyond U+10FFFF, cut short).
std::string escape_for_utf8_terminal(std::string_view bytes);

// Length of the valid UTF-8 sequence at the start of text (1 to 4), or 0
// when it does not start with one; *code is the character it encodes.
size_t utf8_sequence_length(std::string_view text, uint32_t* code);

// Characters a terminal or a text display acts on rather than shows: the C0
// and C1 controls and DEL, the separators that break a line (U+2028,
// U+2029), and the marks that reorder the text around them (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069).
bool acts_on_display(uint32_t code);

// bytes as one word for a POSIX shell: unchanged when every byte is a letter,
// a digit or one of "_@%+=:,./-" (and there is at least one), else in single
// quotes, each ' written as '\''. Meant for a command the user is told to
// type; shown on a terminal it still goes through escape_for_terminal.
std::string shell_quote(std::string_view bytes);
