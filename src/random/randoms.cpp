// see randoms.h; the pool, its stirring, light noise and byte drawing.
#include "random/randoms.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "crypto/md5.h"
#include "random/random_internal.h"
#include "support/bytes.h"
#include "support/log.h"
#include "support/wipe.h"

// Consistency check that stays active in release builds: names the
// expression and this source, and ends the program like any fatal error.
#define RANDOMS_ASSERT(expr)                                                                 \
    ((expr) ? static_cast<void>(0)                                                           \
            : fatal_exit("Assertion failed: %s, file %s, line %d", #expr, "randoms", __LINE__))

namespace {

constexpr uint32_t DEVICE_READ_INTERVAL = 300;  // seconds between random-device reads

// One feedback pass over the 64 blocks of the pool: each block becomes the
// compressed previous block XOR itself, and is the next chaining value.
void stir_pass(RandomState* state, uint32_t v[4])
{
    for (uint32_t b = 0; b < RANDOM_STATE_BYTES / 16; b++) {
        md5_transform(v, state->stir_key);
        for (uint32_t k = 0; k < 4; k++) {
            uint8_t* word = state->pool_bytes + 16 * b + 4 * k;
            v[k] ^= load32_be(word);
            store32_be(word, v[k]);
        }
    }
}

// Reads at most 32 bytes from the random device without ever waiting;
// returns how many came (0 when the device is missing or has nothing).
uint32_t read_random_device(uint8_t bytes[32])
{
    const int fd = ::open("/dev/random", O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return 0;
    const ssize_t got = ::read(fd, bytes, 32);
    ::close(fd);
    return got > 0 ? static_cast<uint32_t>(got) : 0;
}

// The clock and process values of the light noise, each cut to 32 bits.
void sample_platform_values(LightNoise* noise, uint32_t now)
{
    noise->time_seconds = now;
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    noise->day_seconds = static_cast<uint32_t>(tv.tv_sec);
    noise->day_microseconds = static_cast<uint32_t>(tv.tv_usec);
    noise->processor_time = static_cast<uint32_t>(std::clock());
    struct tms t {};
    noise->elapsed_ticks = static_cast<uint32_t>(::times(&t));
    noise->user_ticks = static_cast<uint32_t>(t.tms_utime);
    noise->system_ticks = static_cast<uint32_t>(t.tms_stime);
    noise->child_user_ticks = static_cast<uint32_t>(t.tms_cutime);
    noise->child_system_ticks = static_cast<uint32_t>(t.tms_cstime);
    noise->process_id = static_cast<uint32_t>(::getpid());
    noise->parent_process_id = static_cast<uint32_t>(::getppid());
    noise->user_id = static_cast<uint32_t>(::getuid());
    noise->group_id = static_cast<uint32_t>(::getgid());
}

}  // namespace

void random_add_noise(RandomState* state, const void* bytes, uint32_t count)
{
    const auto* in = static_cast<const uint8_t*>(bytes);
    uint32_t pos = state->add_position;
    for (uint32_t i = 0; i < count; i++) {
        if (pos >= RANDOM_STATE_BYTES) {
            pos = 0;
            random_stir(state);
        }
        state->pool_bytes[pos] ^= in[i];
        pos++;
    }
    state->add_position = pos;
}

void random_xor_word(RandomState* state, uint32_t k, uint32_t value)
{
    uint8_t* word = state->pool_bytes + 4 * (k & 255);
    store32_be(word, load32_be(word) ^ value);
}

void random_stir(RandomState* state)
{
    uint32_t v[4];
    WipeGuard<uint32_t[4]> wipe_v(v);
    for (uint32_t k = 0; k < 4; k++)
        v[k] = load32_be(state->pool_bytes + 4 * k);
    stir_pass(state, v);
    std::memcpy(state->stir_key, state->pool_bytes, sizeof state->stir_key);
    stir_pass(state, v);
    state->add_position = 0;
    state->next_available_byte = 64;
}

void random_mix_light_noise(RandomState* state, const LightNoise& noise)
{
    if (noise.device_count > 0)
        random_add_noise(state, noise.device_bytes,
                         noise.device_count < 32 ? noise.device_count : 32);
    random_xor_word(state, state->pool_bytes[0], noise.time_seconds);
    random_xor_word(state, 0, noise.day_microseconds);
    random_xor_word(state, 1, noise.day_seconds);
    random_xor_word(state, 3, noise.processor_time);
    random_xor_word(state, 2, noise.elapsed_ticks);
    random_xor_word(state, 4,
                    noise.user_ticks ^ (noise.system_ticks << 8) ^ (noise.child_user_ticks << 16)
                        ^ (noise.child_system_ticks << 24));
    random_xor_word(state, 11, noise.process_id);
    random_xor_word(state, 12, noise.parent_process_id);
    random_xor_word(state, 10, noise.user_id);
    random_xor_word(state, 10, noise.group_id << 16);
    random_xor_word(state, 14, 0x00640000);
    random_stir(state);
}

void random_add_light_noise(RandomState* state)
{
    random_stir(state);
    LightNoise noise{};
    WipeGuard<LightNoise> wipe_noise(noise);
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    // Unsigned difference: a clock set back also counts as "long ago".
    if (now - state->last_device_read > DEVICE_READ_INTERVAL) {
        state->last_device_read = now;
        noise.device_count = read_random_device(noise.device_bytes);
    }
    sample_platform_values(&noise, now);
    random_mix_light_noise(state, noise);
}

int random_add_kernel_entropy(RandomState* state)
{
    uint8_t bytes[RANDOM_KERNEL_BYTES];
    WipeGuard wipe_bytes(bytes);
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            errno = EIO;
            return 0;
        } else if (errno != EINTR) {
            return 0;
        }
    }
    random_add_noise(state, bytes, sizeof bytes);
    random_stir(state);
    return 1;
}

int random_get_byte(RandomState* state)
{
    if (state->next_available_byte >= RANDOM_STATE_BYTES)
        random_add_light_noise(state);
    RANDOMS_ASSERT(state->next_available_byte < RANDOM_STATE_BYTES);
    return state->pool_bytes[state->next_available_byte++];
}

void random_clear(RandomState* state) { secure_wipe(state, sizeof *state); }
