// The random pool of a run that makes a key: seeded from the user's seed
// file and the kernel, and the seed file renewed from it.
#pragma once

#include <pwd.h>

#include "random/randoms.h"
#include "tool/terminal/ask.h"

// Seeds the pool from the seed file (or system noise), adds the kernel's
// random bytes and renews the seed file. Returns 1, or 0 after
// MSG_NO_KERNEL_RANDOM on the console (the seed file is then not renewed).
int seed_pool(const Console& console, const passwd& user, RandomState* pool);

// Renews the seed file from the pool (after a key was drawn from it).
void seed_renew(const passwd& user, RandomState* pool);

// Seeds a zeroed pool from the kernel's generator alone, for the salt and
// nonce of a sealed key file written by a command that reads no seed file.
// Returns 1, or 0 after MSG_NO_KERNEL_RANDOM on the console.
int seed_from_kernel(const Console& console, RandomState* pool);
