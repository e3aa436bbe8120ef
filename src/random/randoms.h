// The random pool: 1024 bytes into which noise is XORed, stirred by a
// feedback encryption whose block function is the MD5 compression function,
// seeded from a per-user seed file or from system status commands.
#pragma once

#include <cstdint>

inline constexpr uint32_t RANDOM_STATE_BYTES = 1024;

// Secret material throughout: random_clear wipes all of it.
struct RandomState {
    uint8_t pool_bytes[RANDOM_STATE_BYTES];
    uint8_t stir_key[64];
    uint32_t next_available_byte;  // next index handed out; >= 1024 means used up
    uint32_t add_position;         // next index noise is XORed into
    uint32_t last_device_read;     // time of the last random-device attempt; 0 = never
};

// XORs bytes into the pool from add_position on, stirring first whenever the
// position has passed the end. A count of 0 changes nothing.
void random_add_noise(RandomState* state, const void* bytes, uint32_t count);

// Pool word k (bytes 4k..4k+3, big-endian) ^= value; k is 0..255.
void random_xor_word(RandomState* state, uint32_t k, uint32_t value);

// Two-pass feedback encryption of the pool; then add_position = 0 and
// next_available_byte = 64.
void random_stir(RandomState* state);

// Stir, the random device (at most 32 bytes, never waiting, at most once per
// 300 seconds), clock and process values, stir.
void random_add_light_noise(RandomState* state);

// Bytes asked of the kernel's generator for a key.
inline constexpr uint32_t RANDOM_KERNEL_BYTES = 32;

// Mixes RANDOM_KERNEL_BYTES bytes from getrandom(2) into the pool and stirs,
// so that what is drawn next depends on them. Waits until the kernel's
// generator is ready; interrupted calls are retried. Returns 1, or 0 with
// errno set when the kernel gives no bytes (the pool is then unchanged).
// The local copy is wiped.
int random_add_kernel_entropy(RandomState* state);

// The next pool byte (0..255), refilling with light noise when used up. An
// index still not below 1024 after the refill (cannot happen: every stir sets
// 64) ends the program through fatal_exit with "Assertion failed:
// state->next_available_byte < RANDOM_STATE_BYTES, file randoms, line N".
int random_get_byte(RandomState* state);

// Zeroes the whole record.
void random_clear(RandomState* state);

// Seeds the pool: clears pool_bytes and the counters (the stir key stays),
// mixes in the path, then the first 8192 bytes of the seed file; when the
// file cannot be opened for reading, gathers system noise instead and writes
// a seed file at once. Ends with light noise. Only a regular file owned by
// the user running the tool (the effective user), reached without following
// a symbolic link, counts as a seed file; anything else at the path (a link,
// FIFO, device, directory, another user's file) is treated as unreadable.
// The read buffer is wiped.
void random_initialize(RandomState* state, const char* seed_path);

// Light noise (random device included), draws 512 bytes, light noise again,
// and renews the seed file with the 512 bytes: they go to a temporary file
// beside it, renamed over it, so the seed file is never truncated (nothing
// is forced to disk: a seed lost in a crash costs only itself), a run reading it meanwhile gets a whole old or new seed, and a
// failed write, a full disk or a signal (held back while the temporary file
// exists) leaves the old one whole and no temporary file. A new seed file
// gets mode 0600, a renewed one keeps its permission bits. It is written
// only where nothing is yet or where a regular file of the user's own is: a
// symbolic link, another user's file or anything else at the path is left
// alone. Failures are silent. The seed buffer is wiped.
void random_save(RandomState* state, const char* seed_path);

// Runs "pstat", "netstat -s", "netstat -an", "netstat -in" through /bin/sh,
// each with error output to /dev/null and standard input from /dev/null; the
// first always, each other only if fewer than 30 seconds have passed since
// the first was started. Then light noise.
void random_add_system_noise(RandomState* state);

// Runs command through /bin/sh (popen) and adds its standard output as noise,
// line by line in pieces of at most 999 bytes, each cut at its first NUL.
// A command that cannot start, fails or prints nothing adds nothing. The
// command line is used as given: the caller redirects its input and errors.
// The line buffer is wiped.
void random_add_command_output(RandomState* state, const char* command);
