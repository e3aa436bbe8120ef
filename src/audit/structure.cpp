// see structure.h
#include "audit/structure.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

static_assert(GMP_NAIL_BITS == 0, "the bit counts read whole limbs");

namespace {

constexpr double SPARSE_SHARE = 0.40;
constexpr uint64_t PATTERN_RUN = 16;

// Bits [begin, begin + width) of n, width at most 32 and begin a multiple
// of width; zeros past its size.
uint32_t bits_at(mpz_srcptr n, uint64_t begin, uint32_t width)
{
    const uint64_t limb = begin / GMP_NUMB_BITS;
    if (limb >= mpz_size(n))
        return 0;
    const uint64_t word = mpz_getlimbn(n, static_cast<mp_size_t>(limb)) >> (begin % GMP_NUMB_BITS);
    return static_cast<uint32_t>(word & ((uint64_t{1} << width) - 1));
}

// The one bits among the lowest `bits` bits of n.
uint64_t ones_below(mpz_srcptr n, uint64_t bits)
{
    uint64_t ones = 0;
    const uint64_t whole_limbs = std::min<uint64_t>(bits / GMP_NUMB_BITS, mpz_size(n));
    for (uint64_t i = 0; i < whole_limbs; ++i)
        ones += std::popcount(mpz_getlimbn(n, static_cast<mp_size_t>(i)));
    const uint64_t rest = bits % GMP_NUMB_BITS;
    if (rest != 0 && whole_limbs < mpz_size(n)) {
        const mp_limb_t last = mpz_getlimbn(n, static_cast<mp_size_t>(whole_limbs));
        ones += std::popcount(last & ((mp_limb_t{1} << rest) - 1));
    }
    return ones;
}

// How far from a half the share of one bits of a part of n of this size
// may be by chance: 10 points over 2000 bits, 12 over 1000, 17 below.
double tolerance(uint64_t bits)
{
    return bits > 2000 ? 0.10 : bits > 1000 ? 0.12 : 0.17;
}

std::string percent(double share)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", share * 100);
    return text;
}

void add(std::vector<AuditFinding>* out, std::string_view check, std::string_view subtest, AuditSeverity severity,
         std::string detail)
{
    AuditFinding& f = out->emplace_back();
    f.check = check;
    f.subtest = subtest;
    f.severity = severity;
    f.detail = std::move(detail);
}

// Every chunk of chunk_bits bits above the lowest has the bits [low, high)
// zero, and fewer than two chunks are zero altogether.
bool zero_chunks(mpz_srcptr n, uint64_t bits, uint32_t chunk_bits, uint32_t low, uint32_t high)
{
    uint64_t empty = 0;
    for (uint64_t chunk = chunk_bits; chunk < bits; chunk += chunk_bits) {
        bool all_zero = true;
        for (uint32_t at = 0; at < chunk_bits; at += 32) {
            const uint32_t word = bits_at(n, chunk + at, 32);
            all_zero = all_zero && word == 0;
            // The part of [low, high) that falls in this word.
            const uint32_t from = std::max(low, at), to = std::min(high, at + 32);
            if (from < to && ((word >> (from - at)) & ((uint64_t{1} << (to - from)) - 1)) != 0)
                return false;
        }
        empty += all_zero ? 1 : 0;
    }
    return empty < 2 && bits > chunk_bits;
}

void check_sparse(mpz_srcptr n, uint64_t bits, const std::string& shares, std::vector<AuditFinding>* out)
{
    std::string_view subtest;
    std::string pattern;
    if (zero_chunks(n, bits, 128, 16, 64)) {
        subtest = "chunks128";
        pattern = "; every 128-bit chunk above the lowest has bits 16 to 63 zero";
    } else if (zero_chunks(n, bits, 32, 20, 30)) {
        subtest = "chunks32";
        pattern = "; every 32-bit chunk above the lowest has bits 20 to 29 zero";
    }
    add(out, "sparse", subtest, AuditSeverity::Vulnerable,
        shares + ": polynomial factoring recovers the primes of so sparse a modulus" + pattern);
}

void check_bias(mpz_srcptr n, uint64_t bits, std::vector<AuditFinding>* out)
{
    const uint64_t low_bits = bits / 2;
    const double whole = static_cast<double>(mpz_popcount(n)) / static_cast<double>(bits);
    const double low = static_cast<double>(ones_below(n, low_bits)) / static_cast<double>(low_bits);
    const std::string shares = percent(whole) + " of the bits are ones (" + percent(low) + " in the lower half)";
    if (whole < SPARSE_SHARE && low < SPARSE_SHARE) {
        check_sparse(n, bits, shares, out);
        return;
    }
    if (std::abs(whole - 0.5) <= tolerance(bits))
        return;
    if (std::abs(low - 0.5) <= tolerance(low_bits))
        add(out, "bias", "vanity", AuditSeverity::Warning,
            shares + ": the lower half is random, the upper half was chosen by hand");
    else
        add(out, "bias", "", AuditSeverity::Vulnerable, shares + ": the primes were not made at random");
}

// The longest run of one byte in n's bytes, and that byte.
uint64_t longest_run(mpz_srcptr n, uint64_t bits, uint32_t* byte)
{
    uint64_t best = 0, run = 0;
    uint32_t previous = 256;
    for (uint64_t at = 0; at < bits; at += 8) {
        const uint32_t b = bits_at(n, at, 8);
        run = b == previous ? run + 1 : 1;
        previous = b;
        if (run > best) {
            best = run;
            *byte = b;
        }
    }
    return best;
}

void check_pattern(mpz_srcptr n, uint64_t bits, std::vector<AuditFinding>* out)
{
    uint32_t byte = 0;
    const uint64_t run = longest_run(n, bits, &byte);
    if (run < PATTERN_RUN)
        return;
    char text[96];
    std::snprintf(text, sizeof text, "the byte 0x%02x repeats %llu times in a row", byte,
                  static_cast<unsigned long long>(run));
    add(out, "pattern", "", AuditSeverity::Vulnerable, text);
}

}  // namespace

void audit_check_structure(mpz_srcptr n, bool small_factor, std::vector<AuditFinding>* out)
{
    const uint64_t bits = mpz_sizeinbase(n, 2);
    if (bits >= STRUCTURE_MIN_BITS && !small_factor)
        check_bias(n, bits, out);
    check_pattern(n, bits, out);
}

bool audit_tiny_factor(mpz_srcptr n)
{
    // The odd primes below 54 in three products that fit in 32 bits.
    constexpr unsigned long PRODUCTS[] = {3UL * 5 * 7 * 11 * 13 * 17 * 19 * 23, 29UL * 31 * 37 * 41 * 43, 47UL * 53};
    if (mpz_even_p(n))
        return true;
    for (const unsigned long product : PRODUCTS) {
        if (std::gcd(mpz_fdiv_ui(n, product), product) != 1)
            return true;
    }
    return false;
}
