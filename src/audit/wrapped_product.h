// A product that wraps around modulo 2^N - 1, for the scaled remainder
// tree of the batch GCD: each of its steps keeps only a window of a
// product's bits, below a known bit and above a few low bits it drops, so
// the product's bits from N up may as well be added onto its lowest bits,
// where they change at most one unit of the window. GMP computes such a
// product in about the time of a product of half the size (its FFT works
// modulo 2^N + 1 and 2^N - 1), which saves a third of the batch GCD's time.
//
// The routine is GMP's own (mpn_mulmod_bnm1), which gmp.h does not
// declare; it has kept its form since GMP 5.0. It is referenced weakly:
// with a GMP that lacks it, the plain product is used and nothing else
// changes.
#pragma once

#include <gmp.h>

#include <cstdint>

// Sets r to some w with w = a b (mod 2^N - 1) and 0 <= w < 2^N, where N is
// a multiple of the limb size with N >= min_bits; returns N. Returns 0
// when it computed the plain product w = a b instead (small operands, or
// no wrap-around product in this GMP). a and b must not be negative; r may
// not be a or b. scratch is working space the caller keeps between calls.
uint64_t wrapped_product(mpz_t r, mpz_srcptr a, mpz_srcptr b, uint64_t min_bits, mpz_t scratch);

// True when this GMP has the wrap-around product.
bool wrapped_product_available();
