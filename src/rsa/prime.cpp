// Random integers and random primes: an incremental search from a random odd
// starting point, sieved by the small primes, then a base-2 Fermat test and
// GMP's probabilistic test.
#include <algorithm>
#include <bit>
#include <cstdio>

#include "rsa/extra_filter.h"
#include "rsa/fermat.h"
#include "rsa/prime_search.h"
#include "rsa/rsa.h"
#include "rsa/search_pool.h"
#include "rsa/small_sieve.h"
#include "support/wipe.h"
#include "support/worker_pool.h"
#include "support/xmalloc.h"

static_assert(small_primes[0] == 3);
static_assert(small_primes[SMALL_PRIME_COUNT - 1] == 8191);
static_assert(small_primes[SMALL_PRIME_COUNT] == 0);

namespace {

// True when the prime's top bit is bit bits - 1, i.e. it has not run past 2^bits.
bool has_exact_size(const mpz_t prime, uint32_t bits)
{
    mpz_t top;
    mpz_init(top);
    mpz_tdiv_q_2exp(top, prime, bits - 1);
    const bool exact = mpz_cmp_ui(top, 1) == 0;
    mpz_clear(top);
    return exact;
}

}  // namespace

void rsa_random_bits(mpz_t x, RandomState* state, uint32_t bits)
{
    static constexpr char digits[] = "0123456789abcdef";
    const uint32_t count = (bits + 7) / 8;
    const uint32_t size = 2 * count + 1;
    char* text = static_cast<char*>(xmalloc(size));
    for (uint32_t i = 0; i < count; ++i) {
        const int byte = random_get_byte(state);
        text[2 * i] = digits[(byte >> 4) & 15];
        text[2 * i + 1] = digits[byte & 15];
    }
    text[2 * count] = '\0';
    mpz_set_str(x, text, 16);
    secure_wipe(text, size);
    xfree(text);
    mpz_tdiv_r_2exp(x, x, bits);
}

namespace {

// The search on the calling thread alone.
int search_here(mpz_t ret, const mpz_t start, uint32_t bits, const PrimeSearchOptions& options, int32_t* distance)
{
    ResidueTable residues;
    // Below 16 bits a candidate could be a table prime itself: no sieve.
    const bool sieve = bits > 15;
    if (sieve)
        residues.fill(start);
    ExtraFilter extra(start, rsa_extra_bound_of(options, bits), rsa_extra_window_of(options, bits));
    const bool montgomery = options.base2_fermat && fermat_montgomery_pays(mpz_size(start));
    Base2Fermat fermat;
    mpz_t scratch;
    mpz_init(scratch);
    int found = 0;
    int32_t d = 0;
    for (; d <= options.distance_limit; d += 2) {
        if (sieve && residues.divides(static_cast<uint32_t>(d)))
            continue;
        rsa_print_search_mark(".");
        mpz_add_ui(ret, start, static_cast<unsigned long>(d));
        if (extra.fails_fermat(ret, static_cast<uint32_t>(d))) {
            if (options.fermat_skipped != nullptr)
                ++*options.fermat_skipped;
            continue;
        }
        if (!(montgomery ? fermat.passes(ret) : fermat_passes_powm(ret, scratch)))
            continue;
        rsa_print_search_mark("+");
        if (mpz_probab_prime_p(ret, 20) != 0) {
            found = 1;
            break;
        }
    }
    mpz_clear(scratch);
    if (found) {
        std::printf("+ (distance %ld)\n", static_cast<long>(d));
        std::fflush(stdout);
        *distance = d;
    }
    return found;
}

int search_with(SearchPool* pool, mpz_t ret, const mpz_t start, uint32_t bits, const PrimeSearchOptions& options,
                int32_t* distance, const mpz_t next_start, uint32_t next_bits)
{
    if (pool == nullptr || pool->workers() == 0)
        return search_here(ret, start, bits, options, distance);
    return pool->search(ret, start, bits, options, distance, next_start, next_bits);
}

// An odd starting point of exactly bits bits, drawn from the pool.
void draw_start(mpz_t start, RandomState* state, uint32_t bits)
{
    rsa_random_bits(start, state, bits);
    mpz_setbit(start, bits - 1);
    mpz_setbit(start, 0);
}

// The starting point the next draw will give, from a copy of the pool,
// when that draw needs no refill (a refill mixes in the clock at the time
// it happens, so it cannot be foreseen). The copy is wiped.
bool foresee_start(mpz_t start, const RandomState* state, uint32_t bits)
{
    if (state->next_available_byte + (bits + 7) / 8 > RANDOM_STATE_BYTES)
        return false;
    RandomState copy = *state;
    WipeGuard<RandomState> wipe_copy(copy);
    draw_start(start, &copy, bits);
    return true;
}

// Wipes an integer's limbs, then releases it.
void clear_secret(mpz_t x)
{
    secure_wipe(x->_mp_d, static_cast<size_t>(x->_mp_alloc) * sizeof(mp_limb_t));
    mpz_clear(x);
}

}  // namespace

void rsa_print_search_mark(const char* mark)
{
    std::fputs(mark, stdout);
    std::fflush(stdout);
}

int rsa_search_prime(mpz_t ret, const mpz_t start, uint32_t bits, const PrimeSearchOptions& options,
                     int32_t* distance)
{
    const uint32_t threads = rsa_search_threads(options, bits);
    if (threads <= 1)
        return search_here(ret, start, bits, options, distance);
    SearchPool pool(threads);
    return search_with(&pool, ret, start, bits, options, distance, nullptr, 0);
}

// The bound that costs least grows with the prime size, since a Fermat test
// gets dearer much faster than a pass of the filter. Measured with
// bench/bound_tune (modelled processor time per search; within about 1 % of
// the least around these points): 2^18 at 1024-bit primes, 2^21 at 2048,
// 2^25 at 4096, 2^27 to 2^28 at 8192, 2^30 at 16384. Between them the steps
// follow log2(bound) = 18 + (10/3) log2(bits / 1024) up to 4096 bits and
// 25 + 2.5 log2(bits / 4096) above (where mpz_powm's faster reduction makes
// tests grow dearer more slowly), rounded. Below 768-bit primes the
// exponentiations are too cheap for the filter to pay.
namespace {
struct BoundStep {
    uint32_t from_bits;
    uint32_t bound;
};
constexpr BoundStep EXTRA_BOUND_STEPS[] = {
    {768, 1u << 17},  {923, 1u << 18},  {1136, 1u << 19}, {1399, 1u << 20},  {1722, 1u << 21},
    {2120, 1u << 22}, {2610, 1u << 23}, {3214, 1u << 24}, {3956, 1u << 25},  {4705, 1u << 26},
    {6208, 1u << 27}, {8192, 1u << 28}, {10809, 1u << 29}, {14263, 1u << 30},
};
}  // namespace

uint32_t rsa_extra_bound_for(uint32_t bits)
{
    uint32_t bound = 0;
    for (const BoundStep& step : EXTRA_BOUND_STEPS) {
        if (bits >= step.from_bits)
            bound = step.bound;
    }
    return bound;
}

uint32_t rsa_extra_bound_of(const PrimeSearchOptions& options, uint32_t bits)
{
    // Below 16 bits there is no sieve to stand behind.
    if (bits <= 15 || !options.extra_filter)
        return 0;
    return options.extra_bound != 0 ? options.extra_bound : rsa_extra_bound_for(bits);
}

uint32_t rsa_extra_window_of(const PrimeSearchOptions& options, uint32_t bits)
{
    return options.extra_window != 0 ? options.extra_window : rsa_extra_window_for(bits);
}

uint32_t rsa_extra_window_for(uint32_t bits)
{
    // About 12 times the candidates a search passes on average (bits ln 2 / 2).
    return std::clamp(std::bit_ceil(bits * 4), 4096u, 65536u);
}

uint32_t rsa_search_threads(const PrimeSearchOptions& options, uint32_t bits)
{
    if (options.threads != 0)
        return std::min(options.threads, 64u);
    if (bits < SEARCH_THREADS_MIN_BITS)
        return 1;
    return std::clamp(worker_usable_processors(), 1u, SEARCH_MAX_THREADS);
}

void rsa_random_prime_on(mpz_t ret, RandomState* state, uint32_t bits, const PrimeSearchOptions& options,
                         SearchPool* pool, uint32_t next_bits)
{
    mpz_t start, next;
    mpz_init(start);
    mpz_init(next);
    for (;;) {
        draw_start(start, state, bits);
        const bool foreseen = pool != nullptr && next_bits != 0 && foresee_start(next, state, next_bits);
        int32_t distance = 0;
        if (!search_with(pool, ret, start, bits, options, &distance, foreseen ? next : nullptr, next_bits)) {
            std::fputs("rsa_random_prime: failed to find a prime, retrying.\n", stderr);
            continue;
        }
        if (!has_exact_size(ret, bits)) {
            std::fputs("rsa_random_prime: high bit not set, retrying.\n", stderr);
            continue;
        }
        break;
    }
    clear_secret(start);
    clear_secret(next);
}

void rsa_random_prime_with(mpz_t ret, RandomState* state, uint32_t bits, const PrimeSearchOptions& options)
{
    const uint32_t threads = rsa_search_threads(options, bits);
    if (threads <= 1) {
        rsa_random_prime_on(ret, state, bits, options, nullptr, 0);
        return;
    }
    SearchPool pool(threads);
    rsa_random_prime_on(ret, state, bits, options, &pool, 0);
}

void rsa_random_prime(mpz_t ret, RandomState* state, uint32_t bits)
{
    rsa_random_prime_with(ret, state, bits, PrimeSearchOptions{});
}
