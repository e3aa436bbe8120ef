// see randoms.h; seeding the pool from the seed file or the system status
// commands, and writing the seed file back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>

#include "random/random_internal.h"
#include "random/randoms.h"
#include "support/dir_entry.h"
#include "support/signals.h"
#include "support/wipe.h"

namespace {

constexpr uint32_t SEED_READ_BYTES = 8192;
constexpr uint32_t SEED_WRITE_BYTES = 512;
constexpr mode_t SEED_FILE_MODE = 0600;
constexpr int COMMAND_LINE_BYTES = 1000;
constexpr uint32_t COMMAND_BUDGET_SECONDS = 29;  // later commands start only within this

// Error output goes to the null device, and standard input comes from it as
// well: the tool's own standard input carries the user's answers, which no
// status command may swallow.
constexpr const char* NOISE_COMMANDS[] = {
    "pstat 2>/dev/null </dev/null",
    "netstat -s 2>/dev/null </dev/null",
    "netstat -an 2>/dev/null </dev/null",
    "netstat -in 2>/dev/null </dev/null",
};

uint32_t seconds_now(void*) { return static_cast<uint32_t>(std::time(nullptr)); }

// Only a file of our own counts as a seed file: one that another user
// could have written could steer the pool, and one that another user can
// read would hand them what the pool gave out.
bool is_own_regular_file(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

// Opens the seed file for reading, accepting only a regular file of ours
// reached without following a symbolic link. Non-blocking, so that a FIFO
// or device at the path cannot stall the tool; such a path counts as
// unreadable.
std::FILE* open_seed_for_reading(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !is_own_regular_file(st)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr)
        ::close(fd);
    return stream;
}

// What is at the seed file's name: nothing (a new one gets 0600), our own
// regular file (its bits are kept), or something else (a link, another
// user's file, a FIFO...), which is left as it is, as is a name that cannot
// be looked at.
struct SeedName {
    bool replace = false;  // false: nothing is written
    bool present = false;
    mode_t mode = SEED_FILE_MODE;
};

SeedName look_at_seed_name(const DirEntry& entry)
{
    SeedName seen;
    struct stat info;
    if (!dir_entry_stat(entry.dir_fd, entry.leaf, &info)) {
        seen.replace = errno == ENOENT;
        return seen;
    }
    if (!is_own_regular_file(info))
        return seen;
    seen.replace = seen.present = true;
    seen.mode = info.st_mode & 0777;
    return seen;
}

// Renews the seed file through a temporary file put in at its name, so that
// it is never truncated: a run reading it meanwhile gets the whole old or
// the whole new seed, and a failed write or a signal leaves the old one.
// A new seed file is linked in only while its name is free. Failures are
// silent; no temporary file stays behind, and leftovers of killed runs are
// removed first. Nothing is forced to disk: a seed lost in a crash costs
// only itself (a key always gets the kernel's random bytes too), and each
// flush would cost a key milliseconds, twice.
void write_seed_file(const char* path, std::span<const uint8_t> seed)
{
    DirEntry entry;
    if (!dir_entry_open(path, &entry))
        return;
    const SeedName seen = look_at_seed_name(entry);
    if (!seen.replace)
        return;
    temp_file_sweep(entry.dir_fd, {entry.leaf});
    const SaveSignalGuard held;
    TempFile temp;  // removed before the signals are let through, unless put in
    if (!temp_file_create(entry.dir_fd, entry.leaf, SEED_FILE_MODE, &temp) ||
        !temp_file_fill(&temp, seed, seen.mode, Flush::none))
        return;
    if (seen.present)
        (void)temp_file_place_over(&temp, entry.leaf);
    else
        (void)temp_file_place_new(&temp, entry.leaf);
}

}  // namespace

void random_add_seed_stream(RandomState* state, std::FILE* stream)
{
    uint8_t content[SEED_READ_BYTES];
    WipeGuard<uint8_t[SEED_READ_BYTES]> wipe_content(content);
    const size_t got = std::fread(content, 1, sizeof content, stream);
    if (got > 0)
        random_add_noise(state, content, static_cast<uint32_t>(got));
}

int random_seed_pool(RandomState* state, const char* seed_path)
{
    state->add_position = 0;
    state->next_available_byte = 64;
    state->last_device_read = 0;
    std::memset(state->pool_bytes, 0, sizeof state->pool_bytes);
    random_add_noise(state, seed_path, static_cast<uint32_t>(std::strlen(seed_path)));

    std::FILE* stream = open_seed_for_reading(seed_path);
    if (stream == nullptr) {
        random_add_system_noise(state);
        random_save(state, seed_path);
        return 0;
    }
    // Where the stream object lives varies a little between runs.
    const auto stream_address = reinterpret_cast<uintptr_t>(stream);
    state->pool_bytes[0] = static_cast<uint8_t>(state->pool_bytes[0] + stream_address);
    random_add_seed_stream(state, stream);
    std::fclose(stream);
    return 1;
}

void random_initialize(RandomState* state, const char* seed_path)
{
    random_seed_pool(state, seed_path);
    random_add_light_noise(state);
}

void random_save(RandomState* state, const char* seed_path)
{
    state->last_device_read = 0;  // the next light noise reads the random device
    random_add_light_noise(state);
    uint8_t seed[SEED_WRITE_BYTES];
    WipeGuard<uint8_t[SEED_WRITE_BYTES]> wipe_seed(seed);
    for (uint8_t& byte : seed)
        byte = static_cast<uint8_t>(random_get_byte(state));
    // Move the pool on, so that nothing drawn later repeats the saved bytes.
    random_add_light_noise(state);
    write_seed_file(seed_path, seed);
}

void random_run_noise_commands(RandomState* state, std::span<const char* const> commands,
                               const NoiseClock& clock)
{
    if (commands.empty())
        return;
    const uint32_t t0 = clock.now(clock.context);
    random_add_command_output(state, commands[0]);
    for (const char* command : commands.subspan(1)) {
        // Unsigned: a clock set back counts as the budget spent.
        if (clock.now(clock.context) - t0 <= COMMAND_BUDGET_SECONDS)
            random_add_command_output(state, command);
    }
}

void random_add_system_noise(RandomState* state)
{
    random_run_noise_commands(state, NOISE_COMMANDS, NoiseClock{seconds_now, nullptr});
    random_add_light_noise(state);
}

void random_add_command_output(RandomState* state, const char* command)
{
    std::FILE* pipe = ::popen(command, "r");
    if (pipe == nullptr)
        return;
    char line[COMMAND_LINE_BYTES];
    WipeGuard<char[COMMAND_LINE_BYTES]> wipe_line(line);
    // Each piece is at most 999 bytes; a NUL in the output ends its piece.
    while (std::fgets(line, sizeof line, pipe) != nullptr)
        random_add_noise(state, line, static_cast<uint32_t>(std::strlen(line)));
    ::pclose(pipe);
}
