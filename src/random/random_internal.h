// Inner steps of the pool and the seed file, split out so that tests can
// drive them with fixed inputs (clock and process values, streams, command
// tables). Only src/random and its tests include this header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "random/randoms.h"

// One sample of the light noise: what the random device gave and the clock
// and process values, each already reduced to its low 32 bits.
struct LightNoise {
    uint8_t device_bytes[32];
    uint32_t device_count;       // 0 when the device was not read or gave nothing
    uint32_t time_seconds;       // time()
    uint32_t day_seconds;        // gettimeofday seconds
    uint32_t day_microseconds;   // gettimeofday microseconds
    uint32_t processor_time;     // clock()
    uint32_t elapsed_ticks;      // return value of times()
    uint32_t user_ticks;         // tms_utime
    uint32_t system_ticks;       // tms_stime
    uint32_t child_user_ticks;   // tms_cutime
    uint32_t child_system_ticks; // tms_cstime
    uint32_t process_id;
    uint32_t parent_process_id;
    uint32_t user_id;
    uint32_t group_id;
};

// Everything of the light noise after its first stir, in order: the device
// bytes, the clock and process values, the closing stir.
void random_mix_light_noise(RandomState* state, const LightNoise& noise);

// Mixes at most the first 8192 bytes of an open stream into the pool; the
// read buffer is wiped.
void random_add_seed_stream(RandomState* state, std::FILE* stream);

// random_initialize without its closing light noise. Returns 1 when the seed
// file was read (even if empty), 0 when it could not be opened as a regular
// file and the pool was filled from the system commands (and a seed file
// written) instead.
int random_seed_pool(RandomState* state, const char* seed_path);

// Seconds clock for the command budget; context is passed back unchanged.
struct NoiseClock {
    uint32_t (*now)(void* context);
    void* context;
};

// Runs commands[0], then each further one only while fewer than 30 seconds
// (by clock) have passed since the first was started, adding their output.
void random_run_noise_commands(RandomState* state, std::span<const char* const> commands,
                               const NoiseClock& clock);
