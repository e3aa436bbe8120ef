// see seed.h
#include "tool/store/seed.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "tool/constants.h"
#include "tool/messages.h"

// What this file tells its user.
constexpr char MSG_NO_KERNEL_RANDOM[] = "Could not get random bytes from the kernel: %s.\n";

int seed_pool(const Console& console, const passwd& user, RandomState* pool)
{
    const std::string seed_path = home_path(user, MORVIK_SEED_FILE);
    random_initialize(pool, seed_path.c_str());
    if (!random_add_kernel_entropy(pool)) {
        say(console, MSG_NO_KERNEL_RANDOM, std::strerror(errno));
        return 0;
    }
    random_save(pool, seed_path.c_str());
    return 1;
}

void seed_renew(const passwd& user, RandomState* pool)
{
    random_save(pool, home_path(user, MORVIK_SEED_FILE).c_str());
}

int seed_from_kernel(const Console& console, RandomState* pool)
{
    if (random_add_kernel_entropy(pool))
        return 1;
    say(console, MSG_NO_KERNEL_RANDOM, std::strerror(errno));
    return 0;
}
