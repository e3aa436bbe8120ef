// Helpers shared by the RSA tests: owned GMP integers, pools with a fixed
// output, and an independent model of the prime search's progress trace.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "random/randoms.h"
#include "rsa/prime_search.h"
#include "rsa/rsa.h"

// A GMP integer released at scope exit.
struct Mpz {
    mpz_t v;
    Mpz() { mpz_init(v); }
    explicit Mpz(unsigned long value) { mpz_init_set_ui(v, value); }
    explicit Mpz(const char* decimal) { mpz_init_set_str(v, decimal, 10); }
    ~Mpz() { mpz_clear(v); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
    std::string str() const
    {
        char* text = mpz_get_str(nullptr, 10, v);
        std::string result(text);
        void (*release)(void*, size_t);
        mp_get_memory_functions(nullptr, nullptr, &release);
        release(text, std::strlen(text) + 1);
        return result;
    }
};

// A pool whose next 960 bytes depend only on seed: zeroed, fixed noise, one
// stir. Only a refill (after 960 bytes) would bring in the clock.
inline void set_fixed_pool(RandomState* state, uint32_t seed)
{
    std::memset(state, 0, sizeof *state);
    uint8_t noise[64];
    for (uint32_t i = 0; i < sizeof noise; ++i)
        noise[i] = static_cast<uint8_t>(seed * 131 + i * 7 + (seed >> 8));
    random_add_noise(state, noise, sizeof noise);
    random_stir(state);
}

// The trace the search must print from start: "." for each candidate with no
// odd prime factor up to 8191 (every candidate when bits <= 15), "+" for
// each that then passes 2^n mod n = 2, and the distance line. Built by plain
// GCDs and exponentiations, independently of the search's residue tables.
inline std::string expected_trace(const mpz_t start, uint32_t bits, Mpz* prime)
{
    static const Mpz& primorial = []() -> const Mpz& {
        static Mpz product(1);
        for (uint32_t i = 0; small_primes[i] != 0; ++i)
            mpz_mul_ui(product.v, product.v, small_primes[i]);
        return product;
    }();
    Mpz c, g, two(2), power;
    std::string trace;
    for (long d = 0;; d += 2) {
        mpz_add_ui(c.v, start, static_cast<unsigned long>(d));
        mpz_gcd(g.v, c.v, primorial.v);
        if (bits > 15 && mpz_cmp_ui(g.v, 1) != 0)
            continue;
        trace += '.';
        mpz_powm(power.v, two.v, c.v, c.v);
        if (mpz_cmp_ui(power.v, 2) != 0)
            continue;
        trace += '+';
        if (mpz_probab_prime_p(c.v, 20) != 0) {
            mpz_set(prime->v, c.v);
            return trace + "+ (distance " + std::to_string(d) + ")\n";
        }
    }
}

// Everything a key generation shows: standard output and error, every value
// of both records, and the pool's state afterwards.
struct KeyRun {
    std::string output, errors, values, pool_after;
};

inline KeyRun generate_from(uint32_t bits, const RandomState& pool, const PrimeSearchOptions& options)
{
    RandomState state = pool;
    RSAPrivateKey key;
    RSAPublicKey pub;
    KeyRun run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    rsa_generate_key_with(&key, &pub, &state, bits, options);
    run.errors = testing::internal::GetCapturedStderr();
    run.output = testing::internal::GetCapturedStdout();
    for (const mpz_t* v : {&key.n, &key.e, &key.d, &key.u, &key.p, &key.q, &pub.n, &pub.e}) {
        Mpz copy;
        mpz_set(copy.v, *v);
        run.values += copy.str() + " ";
    }
    run.pool_after.assign(reinterpret_cast<const char*>(&state), sizeof state);
    rsa_clear_private_key(&key);
    rsa_clear_public_key(&pub);
    random_clear(&state);
    return run;
}

inline KeyRun generate(uint32_t bits, uint32_t seed, const PrimeSearchOptions& options)
{
    RandomState state;
    set_fixed_pool(&state, seed);
    return generate_from(bits, state, options);
}
