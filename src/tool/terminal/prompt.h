// The passphrase prompt: reads a passphrase typed without echo.
#pragma once

#include <span>

inline constexpr size_t PROMPT_PASSPHRASE_MAX = 128;

// Writes prompt to standard error and reads keys one at a time from the
// terminal (/dev/tty) with echo off. CR or LF ends the input; Backspace and
// DEL remove the last character, Ctrl-U and Esc all of them; characters
// after the 128th are dropped but reading goes on; "\r\n" goes to standard
// error after the end key. The terminal settings are restored on every path:
// any signal that ends the process by default (Ctrl-C, Ctrl-\, hang-up,
// terminate, alarm, USR1, USR2, the CPU and file size limits, the timers,
// the real-time signals; see SIGNALS_ENDING in support/signals.h) restores
// them and then ends the process by that signal; after a stop (Ctrl-Z) and
// continue the prompt is shown again with echo off.
// Without a terminal the line is read from standard input (same rules, no
// mode change).
// Returns the passphrase as a new heap string (the caller wipes it with
// secure_wipe_string and releases it with xfree), or a null pointer at end
// of input before any character of the line. The reader's storage is wiped
// before returning.
char* prompt_passphrase(const char* prompt);

// The same on terminal, a terminal the caller opened non-blocking (and
// closes) in place of /dev/tty: standard input opened anew, for a
// passphrase source that is a terminal. Never falls back to stdio.
char* prompt_passphrase_on(int terminal, const char* prompt);

// The reader's static storage, so that tests can check it was wiped.
std::span<const char> prompt_passphrase_area();
