// see extra_filter.h
#include "rsa/extra_filter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "rsa/prime_search.h"
#include "support/wipe.h"
#include "support/xmalloc.h"

namespace {

constexpr uint64_t MADE_CHUNK = 1u << 22;    // numbers whose primes one chunk makes
constexpr uint32_t SEGMENT = 1u << 14;       // odd numbers sieved at once
constexpr uint32_t BASE_PRIME_LIMIT = 1u << 16;  // square root of the largest bound

// The odd primes below 2^16, enough to sieve any range below 2^32.
struct BasePrimes {
    uint32_t primes[6542];
    uint32_t count = 0;
};

const BasePrimes& base_primes()
{
    static const BasePrimes table = [] {
        BasePrimes t;
        static bool composite[BASE_PRIME_LIMIT];
        for (uint32_t n = 3; n < BASE_PRIME_LIMIT; n += 2) {
            if (composite[n])
                continue;
            t.primes[t.count++] = n;
            for (uint32_t m = n * n; m < BASE_PRIME_LIMIT; m += 2 * n)
                composite[m] = true;
        }
        return t;
    }();
    return table;
}

// Calls emit(primes, count) with the odd primes p, low <= p < high, in
// ascending order, a segment at a time (low odd, high <= 2^32), by a
// segmented sieve that carries each base prime's next multiple along.
template <typename Emit>
void sieve_range(uint64_t low, uint64_t high, Emit emit)
{
    const BasePrimes& base = base_primes();
    uint32_t used = 0;
    while (used < base.count && uint64_t{base.primes[used]} * base.primes[used] < high)
        ++used;
    uint32_t next[6542];  // index, from the segment's start, of the next odd multiple
    for (uint32_t i = 0; i < used; ++i) {
        const uint64_t p = base.primes[i];
        uint64_t m = std::max(p * p, (low + p - 1) / p * p);
        if (m % 2 == 0)
            m += p;
        next[i] = static_cast<uint32_t>((m - low) / 2);
    }
    uint8_t composite[SEGMENT];
    uint32_t found[SEGMENT + 1];
    for (uint64_t first = low; first < high; first += 2 * SEGMENT) {
        std::memset(composite, 0, sizeof composite);
        for (uint32_t i = 0; i < used; ++i) {
            uint32_t j = next[i];
            for (const uint32_t p = base.primes[i]; j < SEGMENT; j += p)
                composite[j] = 1;
            next[i] = j - SEGMENT;
        }
        const auto last = static_cast<uint32_t>(std::min<uint64_t>(SEGMENT, (high - first + 1) / 2));
        uint32_t count = 0;
        // Branch-free: the slot past the last prime is overwritten next time.
        for (uint32_t j = 0; j < last; ++j) {
            found[count] = static_cast<uint32_t>(first + 2 * j);
            count += composite[j] ^ 1u;
        }
        emit(static_cast<const uint32_t*>(found), count);
    }
}

// The odd primes p, low <= p < high (low >= 8209, where at most one number
// in six is prime, short ranges included).
ExtraPrimes make_primes(uint64_t low, uint64_t high)
{
    const auto room = static_cast<uint32_t>((high - low) / 6 + 64);
    auto* primes = static_cast<uint32_t*>(xmalloc(room * static_cast<uint32_t>(sizeof(uint32_t))));
    ExtraPrimes made{primes, 0};
    sieve_range(low, high, [&](const uint32_t* found, uint32_t count) {
        std::memcpy(primes + made.count, found, count * sizeof(uint32_t));
        made.count += count;
    });
    return made;
}

struct HeldChunk {
    std::once_flag made;
    ExtraPrimes primes{nullptr, 0};
};

template <uint32_t Bound>
HeldChunk* held_chunks()
{
    static HeldChunk chunks[HELD_CHUNKS];
    return chunks;
}

constexpr size_t held_table_count()
{
    size_t count = 0;
    while (count < EXTRA_PRIME_BOUNDS.size() && EXTRA_PRIME_BOUNDS[count] <= EXTRA_HELD_MAX)
        ++count;
    return count;
}

// Numbers per range of a held bound: even, so that ranges start odd.
uint64_t held_span(uint32_t bound)
{
    const uint64_t total = uint64_t{bound} + 1 - FIRST_EXTRA_PRIME;
    return (total + 2 * HELD_CHUNKS - 1) / (2 * HELD_CHUNKS) * 2;
}

// The largest of EXTRA_PRIME_BOUNDS not above bound, at least the smallest.
uint32_t listed_bound(uint32_t bound)
{
    size_t chosen = 0;
    while (chosen + 1 < EXTRA_PRIME_BOUNDS.size() && EXTRA_PRIME_BOUNDS[chosen + 1] <= bound)
        ++chosen;
    return EXTRA_PRIME_BOUNDS[chosen];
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

// mark = r unless it already holds a smaller prime; safe against other
// threads marking the same window.
void mark_smallest(uint32_t& mark, uint32_t r)
{
    std::atomic_ref<uint32_t> shared(mark);
    uint32_t seen = shared.load(std::memory_order_relaxed);
    while ((seen == 0 || r < seen) && !shared.compare_exchange_weak(seen, r, std::memory_order_relaxed)) {
    }
}

}  // namespace

const ExtraPrimes& extra_held_chunk(uint32_t bound, uint32_t chunk)
{
    using Table = HeldChunk* (*)();
    static constexpr auto tables = []<size_t... I>(std::index_sequence<I...>) {
        return std::array<Table, sizeof...(I)>{&held_chunks<EXTRA_PRIME_BOUNDS[I]>...};
    }(std::make_index_sequence<held_table_count()>());
    size_t chosen = 0;
    while (chosen + 1 < tables.size() && EXTRA_PRIME_BOUNDS[chosen + 1] <= bound)
        ++chosen;
    HeldChunk& held = tables[chosen]()[chunk];
    std::call_once(held.made, [&held, chosen, chunk] {
        const uint32_t top = EXTRA_PRIME_BOUNDS[chosen];
        const uint64_t span = held_span(top);
        const uint64_t low = FIRST_EXTRA_PRIME + chunk * span;
        held.primes = make_primes(low, std::min(low + span, uint64_t{top} + 1));
    });
    return held.primes;
}

uint32_t extra_primes_between(uint64_t low, uint64_t high, uint32_t* out, uint32_t room)
{
    uint32_t total = 0;
    low |= 1;
    if (low < 3)
        low = 3;
    if (low >= high)
        return 0;
    sieve_range(low, high, [&](const uint32_t* found, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i, ++total) {
            if (total < room)
                out[total] = found[i];
        }
    });
    return total;
}

ExtraFilter::ExtraFilter(const mpz_t start, uint32_t bound, uint32_t window)
    : start_(start), window_size_(window)
{
    if (bound == 0)
        return;
    bound_ = listed_bound(bound);
    held_ = bound_ <= EXTRA_HELD_MAX;
    if (held_) {
        chunks_ = HELD_CHUNKS;
    } else {
        chunks_ = static_cast<uint32_t>((uint64_t{bound_} + 1 - FIRST_EXTRA_PRIME + MADE_CHUNK - 1) / MADE_CHUNK);
    }
    window_ = static_cast<uint32_t*>(xmalloc(window_size_ * static_cast<uint32_t>(sizeof(uint32_t))));
}

ExtraFilter::~ExtraFilter()
{
    if (window_ == nullptr)
        return;
    secure_wipe(window_, window_size_ * sizeof(uint32_t));
    xfree(window_);
}

void ExtraFilter::begin_pass(uint32_t d)
{
    base_ = d - d % (2 * window_size_);
    passed_ = true;
    std::memset(window_, 0, window_size_ * sizeof(uint32_t));
}

void ExtraFilter::mark_chunk(uint32_t chunk)
{
    if (held_) {
        const ExtraPrimes& primes = extra_held_chunk(bound_, chunk);
        mark_primes(primes.primes, primes.count);
        return;
    }
    const uint64_t low = FIRST_EXTRA_PRIME + chunk * MADE_CHUNK;
    const uint64_t high = std::min(low + MADE_CHUNK, uint64_t{bound_} + 1);
    sieve_range(low, high, [this](const uint32_t* primes, uint32_t count) { mark_primes(primes, count); });
}

// Candidate j of the window is s + base + 2j. A prime r with
// (s + base) mod r = x divides it when 2j = -x mod r, and then every r-th
// candidate after it.
void ExtraFilter::mark_primes(const uint32_t* primes, uint32_t count)
{
    // The start modulo groups of primes whose product fits a word (GMP
    // divides by one word faster than a table of larger products helps),
    // then that remainder modulo each prime of the group.
    for (uint32_t i = 0; i < count;) {
        unsigned long product = primes[i];
        uint32_t end = i + 1;
        for (unsigned long wider = 0; end < count && !__builtin_mul_overflow(product, primes[end], &wider); ++end)
            product = wider;
        const unsigned long remainder = mpz_tdiv_ui(start_, product);
        for (; i < end; ++i) {
            const uint64_t r = primes[i];
            const uint64_t x = (remainder % r + base_ % r) % r;
            uint64_t step = x == 0 ? 0 : r - x;
            if (step & 1)
                step += r;
            for (uint64_t j = step / 2; j < window_size_; j += r)
                mark_smallest(window_[j], static_cast<uint32_t>(r));
        }
    }
}

bool ExtraFilter::decides_failure(const mpz_t n, uint32_t d) const
{
    const uint32_t r = window_[(d - base_) / 2];
    if (r == 0)
        return false;
    // r divides n: 2^n = 2^(n mod (r - 1)) mod r by Fermat's little theorem.
    const auto exponent = static_cast<uint32_t>(mpz_tdiv_ui(n, r - 1));
    return pow2_mod(exponent, r) != 2;
}

bool ExtraFilter::fails_fermat(const mpz_t n, uint32_t d)
{
    if (!active())
        return false;
    if (!covers(d)) {
        begin_pass(d);
        for (uint32_t chunk = 0; chunk < chunks_; ++chunk)
            mark_chunk(chunk);
    }
    return decides_failure(n, d);
}
