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

// The next pool byte (0..255), refilling with light noise when used up.
int random_get_byte(RandomState* state);

// Zeroes the whole record.
void random_clear(RandomState* state);

// Seeds the pool from the seed file at path, or, when it cannot be read,
// from the system status commands and then writes a seed file.
void random_initialize(RandomState* state, const char* seed_path);

// Writes 512 fresh pool bytes to the seed file (created 0600); failures are
// silent.
void random_save(RandomState* state, const char* seed_path);

// Runs the status commands within a 30-second budget, then light noise.
void random_add_system_noise(RandomState* state);

// Runs command through /bin/sh and adds its standard output as noise.
void random_add_command_output(RandomState* state, const char* command);
