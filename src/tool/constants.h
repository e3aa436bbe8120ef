// The tool's fixed sizes, bounds, names and texts, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tool/terminal/prompt.h"

// Version shown by --version and above the usage line. MORVIK_VERSION is the
// project version given by the build, so the tool, its manual page and its
// package agree.
#ifndef MORVIK_VERSION
#error "MORVIK_VERSION must be defined by the build"
#endif
inline constexpr const char* MORVIK_VERSION_TEXT = "os/2-" MORVIK_VERSION "-03";

// The status of a run whose own checks found the program at fault (a new
// key that fails its audit), as a fatal error ends a run.
inline constexpr int MORVIK_STATUS_INTERNAL_ERROR = 255;

// Sizes of a new key, in bits of the modulus asked for; both bounds taken.
inline constexpr int32_t MORVIK_DEFAULT_BITS = 3072;
inline constexpr int32_t MORVIK_MIN_BITS = 512;
inline constexpr int32_t MORVIK_MAX_BITS = 32768;
// A new key asked for with fewer bits draws a warning.
inline constexpr int32_t MORVIK_WARN_BELOW_BITS = 2048;

// Per-user paths, relative to the home directory.
inline constexpr const char* MORVIK_USER_DIR = "zef";
inline constexpr const char* MORVIK_DEFAULT_KEY_FILE = "zef/identity";
inline constexpr const char* MORVIK_SEED_FILE = "zef/random.bin";

// The longest key file name -p and -c take, and the longest a new key (or
// -i) takes; a longer one is refused, never cut. -l and -e take a name of
// any length given with -f; a typed one has at most MORVIK_TYPED_NAME_MAX
// characters.
inline constexpr size_t MORVIK_NAME_MAX = 1023;
inline constexpr size_t MORVIK_NEW_NAME_MAX = 16383;
inline constexpr size_t MORVIK_TYPED_NAME_MAX = 16383;
inline constexpr size_t MORVIK_ANY_NAME_MAX = SIZE_MAX;
// A comment keeps at most 1023 characters; an answer to a question is read
// into a buffer of the same size.
inline constexpr size_t MORVIK_COMMENT_SIZE = 1024;
inline constexpr size_t MORVIK_ANSWER_SIZE = 1024;
// Host name buffer of the default comment user@host.
inline constexpr size_t MORVIK_HOST_NAME_SIZE = 257;

// Longest passphrase the prompt keeps, so the longest a new one may be.
inline constexpr size_t MORVIK_MAX_NEW_PASSPHRASE = PROMPT_PASSPHRASE_MAX;

// A file read as a PEM private key or a passphrase file is at most this
// long; the largest PEM key is about 25 KB.
inline constexpr uint32_t MORVIK_INPUT_MAX_SIZE = 1u << 20;
