// see extra_filter.h
#include "rsa/extra_filter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "rsa/prime_search.h"
#include "support/wipe.h"
#include "support/xmalloc.h"

namespace {

constexpr uint32_t FIRST_EXTRA_PRIME = 8209;  // the next prime after 8191

// Odd primes from FIRST_EXTRA_PRIME to bound (below 2^26) by a segmented
// sieve over the small-prime table, which reaches the square root.
uint32_t* sieve_extra_primes(uint32_t bound, uint32_t* count)
{
    constexpr uint32_t SEGMENT = 1u << 15;  // odd numbers per segment
    // pi(x) < 1.26 x / ln x and ln x > 9 here, so bound / 7 leaves room
    // for every prime and the one spare slot the loop below writes.
    const uint32_t room = bound / 7 + 64;
    auto* primes = static_cast<uint32_t*>(xmalloc(room * static_cast<uint32_t>(sizeof(uint32_t))));
    uint8_t composite[SEGMENT];
    uint32_t found = 0;
    for (uint32_t low = FIRST_EXTRA_PRIME; low <= bound; low += 2 * SEGMENT) {
        const uint32_t high = low + 2 * SEGMENT;  // first odd number past the segment
        std::memset(composite, 0, sizeof composite);
        for (uint32_t i = 0; small_primes[i] != 0 && small_primes[i] * small_primes[i] < high; ++i) {
            const uint32_t p = small_primes[i];
            uint32_t m = std::max(p * p, (low + p - 1) / p * p);
            if (m % 2 == 0)
                m += p;
            for (uint32_t j = (m - low) / 2; j < SEGMENT; j += p)
                composite[j] = 1;
        }
        const uint32_t last = std::min(SEGMENT, (bound - low) / 2 + 1);
        // Branch-free: the slot past the last prime is overwritten next time.
        for (uint32_t j = 0; j < last; ++j) {
            primes[found] = low + 2 * j;
            found += composite[j] ^ 1u;
        }
    }
    *count = found;
    return primes;
}

ExtraPrimes build_extra_primes(uint32_t bound)
{
    ExtraPrimes table{};
    table.primes = sieve_extra_primes(bound, &table.count);
    return table;
}

template <uint32_t Bound>
const ExtraPrimes& extra_primes_table()
{
    static const ExtraPrimes table = build_extra_primes(Bound);
    return table;
}

// 2^exponent mod r for an odd r below 2^32.
uint32_t pow2_mod(uint32_t exponent, uint32_t r)
{
    uint64_t result = 1, base = 2 % r;
    for (; exponent != 0; exponent >>= 1) {
        if (exponent & 1)
            result = result * base % r;
        base = base * base % r;
    }
    return static_cast<uint32_t>(result);
}

}  // namespace

const ExtraPrimes& extra_primes_up_to(uint32_t bound)
{
    using Table = const ExtraPrimes& (*)();
    static constexpr auto tables = []<size_t... I>(std::index_sequence<I...>) {
        return std::array<Table, sizeof...(I)>{&extra_primes_table<EXTRA_PRIME_BOUNDS[I]>...};
    }(std::make_index_sequence<EXTRA_PRIME_BOUNDS.size()>());
    size_t chosen = 0;
    while (chosen + 1 < EXTRA_PRIME_BOUNDS.size() && EXTRA_PRIME_BOUNDS[chosen + 1] <= bound)
        ++chosen;
    return tables[chosen]();
}

ExtraFilter::ExtraFilter(const mpz_t start, const ExtraPrimes* primes) : primes_(primes)
{
    if (primes_ == nullptr || primes_->count == 0) {
        primes_ = nullptr;
        return;
    }
    const uint32_t count = primes_->count;
    const uint32_t* p = primes_->primes;
    residues_ = static_cast<uint32_t*>(xmalloc(count * static_cast<uint32_t>(sizeof(uint32_t))));
    window_ = static_cast<uint32_t*>(xmalloc(WINDOW * static_cast<uint32_t>(sizeof(uint32_t))));
    // The start modulo groups of primes whose product fits a word (GMP
    // divides by one word faster than a table of larger products helps),
    // then that remainder modulo each prime of the group.
    for (uint32_t i = 0; i < count;) {
        unsigned long product = p[i];
        uint32_t end = i + 1;
        for (unsigned long wider = 0; end < count && !__builtin_mul_overflow(product, p[end], &wider); ++end)
            product = wider;
        const unsigned long remainder = mpz_tdiv_ui(start, product);
        for (; i < end; ++i)
            residues_[i] = static_cast<uint32_t>(remainder % p[i]);
    }
    mark_window();
}

ExtraFilter::~ExtraFilter()
{
    if (primes_ == nullptr)
        return;
    secure_wipe(residues_, primes_->count * sizeof(uint32_t));
    xfree(residues_);
    secure_wipe(window_, WINDOW * sizeof(uint32_t));
    xfree(window_);
}

// Candidate j of the window is s + base + 2j. A prime p with
// (s + base) mod p = r divides it when 2j = -r mod p; p > 2 * WINDOW, so it
// divides at most one candidate. Ascending primes: the first mark stays.
void ExtraFilter::mark_window()
{
    std::memset(window_, 0, WINDOW * sizeof(uint32_t));
    const uint32_t* p = primes_->primes;
    for (uint32_t i = 0; i < primes_->count; ++i) {
        uint32_t x = residues_[i] == 0 ? 0 : p[i] - residues_[i];
        if (x & 1)
            x += p[i];
        const uint32_t j = x / 2;
        if (j < WINDOW && window_[j] == 0)
            window_[j] = p[i];
    }
}

void ExtraFilter::advance_window()
{
    const uint32_t* p = primes_->primes;
    for (uint32_t i = 0; i < primes_->count; ++i) {
        residues_[i] += 2 * WINDOW;  // below 2p, since 2 * WINDOW < p
        if (residues_[i] >= p[i])
            residues_[i] -= p[i];
    }
    base_ += 2 * WINDOW;
    mark_window();
}

bool ExtraFilter::fails_fermat(const mpz_t n, uint32_t d)
{
    if (primes_ == nullptr)
        return false;
    while (d - base_ >= 2 * WINDOW)
        advance_window();
    const uint32_t r = window_[(d - base_) / 2];
    if (r == 0)
        return false;
    // r divides n: 2^n = 2^(n mod (r - 1)) mod r by Fermat's little theorem.
    const auto exponent = static_cast<uint32_t>(mpz_tdiv_ui(n, r - 1));
    return pow2_mod(exponent, r) != 2;
}
