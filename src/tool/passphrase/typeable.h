// Which new passphrases the passphrase prompt can be relied on to read back.
// The prompt takes Backspace, DEL, Ctrl-U and Esc as editing keys and CR and
// LF as the end; the terminal takes others (Ctrl-C, Ctrl-Z, Ctrl-S, and any
// a user binds with stty) before the prompt sees them. A passphrase holding
// such a character opens its key only from a source again, so no control
// character is taken in a new key file passphrase, whichever way it came.
#pragma once

#include <string>
#include <string_view>

// The first control character of text, as a message names it: "0x7f" for a
// C0 control or DEL, "U+0085" for a C1 control (U+0080 to U+009F) when text
// is UTF-8. Text that is not UTF-8 is in some other encoding, where the
// bytes 0x80 to 0x9F are parts of characters (GBK, Big5, Shift-JIS) or
// letters (the Windows code pages), so they are not taken for controls
// there. Empty when text holds none.
std::string first_control_character(std::string_view text);
