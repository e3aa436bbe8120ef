// Random integers and random primes: an incremental search from a random odd
// starting point, sieved by the small primes, then a base-2 Fermat test and
// GMP's probabilistic test.
#include <cstdio>

#include "rsa/extra_filter.h"
#include "rsa/fermat.h"
#include "rsa/prime_search.h"
#include "rsa/rsa.h"
#include "support/wipe.h"
#include "support/xmalloc.h"

static_assert(small_primes[0] == 3);
static_assert(small_primes[SMALL_PRIME_COUNT - 1] == 8191);
static_assert(small_primes[SMALL_PRIME_COUNT] == 0);

namespace {

// Residues of the starting point modulo the small primes, for one attempt.
// They reveal the secret starting point, so they are wiped with the table.
class ResidueTable {
public:
    ResidueTable() : entries_(static_cast<uint32_t*>(xmalloc(RESIDUE_TABLE_ENTRIES * sizeof(uint32_t)))) {}
    ~ResidueTable()
    {
        secure_wipe(entries_, RESIDUE_TABLE_ENTRIES * sizeof(uint32_t));
        xfree(entries_);
    }
    ResidueTable(const ResidueTable&) = delete;
    ResidueTable& operator=(const ResidueTable&) = delete;

    void fill(const mpz_t start)
    {
        for (uint32_t i = 0; i < SMALL_PRIME_COUNT; ++i)
            entries_[i] = static_cast<uint32_t>(mpz_tdiv_ui(start, small_primes[i]));
    }

    // Brings the entries up to distance d until one prime divides s + d;
    // true when one does. Unsigned arithmetic: an entry may wrap below zero
    // while entry + d stays (s + d) mod p.
    bool divides(uint32_t d)
    {
        for (uint32_t i = 0; small_primes[i] != 0; ++i) {
            const uint32_t p = small_primes[i];
            while (entries_[i] + d >= p)
                entries_[i] -= p;
            if (entries_[i] + d == 0)
                return true;
        }
        return false;
    }

private:
    uint32_t* entries_;
};

void print_mark(const char* mark)
{
    std::fputs(mark, stdout);
    std::fflush(stdout);
}

// 2^n mod n == 2, the cheap test every prime passes.
bool passes_fermat(const mpz_t n, mpz_t scratch)
{
    mpz_set_ui(scratch, 2);
    mpz_powm(scratch, scratch, n, n);
    return mpz_cmp_ui(scratch, 2) == 0;
}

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

int rsa_search_prime(mpz_t ret, const mpz_t start, uint32_t bits, const PrimeSearchOptions& options,
                     int32_t* distance)
{
    ResidueTable residues;
    // Below 16 bits a candidate could be a table prime itself: no sieve.
    const bool sieve = bits > 15;
    if (sieve)
        residues.fill(start);
    const uint32_t bound = options.extra_bound != 0 ? options.extra_bound : rsa_extra_bound_for(bits);
    const bool filtered = sieve && options.extra_filter && bound != 0;
    ExtraFilter extra(start, filtered ? &extra_primes_up_to(bound) : nullptr);
    const bool montgomery = options.base2_fermat && mpz_size(start) >= FERMAT_MONTGOMERY_MIN_LIMBS;
    Base2Fermat fermat;
    mpz_t scratch;
    mpz_init(scratch);
    int found = 0;
    int32_t d = 0;
    for (; d <= options.distance_limit; d += 2) {
        if (sieve && residues.divides(static_cast<uint32_t>(d)))
            continue;
        print_mark(".");
        mpz_add_ui(ret, start, static_cast<unsigned long>(d));
        if (extra.fails_fermat(ret, static_cast<uint32_t>(d))) {
            if (options.fermat_skipped != nullptr)
                ++*options.fermat_skipped;
            continue;
        }
        if (!(montgomery ? fermat.passes(ret) : passes_fermat(ret, scratch)))
            continue;
        print_mark("+");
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

// Chosen so that the filter's cost (the table, built once per run, and one
// residue per extra prime per search) stays below the exponentiations it
// saves; measured with bench/keygen_bench.sh. Below 768-bit primes the
// exponentiations are too cheap for the filter to pay.
uint32_t rsa_extra_bound_for(uint32_t bits)
{
    if (bits < 768)
        return 0;
    if (bits < 1536)
        return 1u << 18;
    if (bits < 3072)
        return 1u << 20;
    return 1u << 22;
}

void rsa_random_prime_with(mpz_t ret, RandomState* state, uint32_t bits, const PrimeSearchOptions& options)
{
    mpz_t start;
    mpz_init(start);
    for (;;) {
        rsa_random_bits(start, state, bits);
        mpz_setbit(start, bits - 1);
        mpz_setbit(start, 0);
        int32_t distance = 0;
        if (!rsa_search_prime(ret, start, bits, options, &distance)) {
            std::fputs("rsa_random_prime: failed to find a prime, retrying.\n", stderr);
            continue;
        }
        if (!has_exact_size(ret, bits)) {
            std::fputs("rsa_random_prime: high bit not set, retrying.\n", stderr);
            continue;
        }
        break;
    }
    mpz_clear(start);
}

void rsa_random_prime(mpz_t ret, RandomState* state, uint32_t bits)
{
    rsa_random_prime_with(ret, state, bits, PrimeSearchOptions{});
}
