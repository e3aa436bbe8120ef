// The checks of audit.h that read the bits of a modulus: bias, pattern and
// sparse. Each is a count of bits or bytes, in time linear in the
// modulus's size, so they cost next to nothing beside the other checks
// and apply at every size. Part of AuditChecker::check.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <vector>

#include "audit/audit.h"

// Moduli below this size are left out of the bias and sparse checks: the
// share of one bits of a sound modulus strays past their bounds once in a
// few thousand below it, and such moduli are reported as far too small.
inline constexpr uint64_t STRUCTURE_MIN_BITS = 512;

// Appends the bias, pattern and sparse findings of n (> 1), in that order.
// small_factor says that n has a small prime factor: such a modulus is
// reported for that, and its bits are no sign of how its primes were made,
// so bias and sparse leave it alone.
//
// Severities, and why:
//   bias        vulnerable: a lower half this far from random cannot come
//               from random primes (a sound modulus strays that far less
//               than once in 10^12), so the primes came from a generator
//               with far less entropy than their size: treat them as known.
//   bias/vanity warning: the lower half is random and only the upper half
//               is skewed, the mark of a modulus whose upper half was
//               chosen by hand (picked, then primes found to fit): a known
//               construction that is as hard to factor as any modulus.
//   pattern     vulnerable: 16 equal bytes in a row never come by chance
//               (2^-120 at each place); the cases known are generators that
//               failed and keys made by hand, and n does not tell which.
//   sparse      vulnerable: polynomial factoring recovers the primes.
void audit_check_structure(mpz_srcptr n, bool small_factor, std::vector<AuditFinding>* out);

// Whether n has a prime factor below 54, by three divisions by a word: the
// stand-in for the small-factor check on moduli too large for the full one.
bool audit_tiny_factor(mpz_srcptr n);
