// Key pair generation: two primes, checks on the pair, the exponents and the
// CRT coefficient, and a self-test through both raw operations.
#include <cstdio>
#include <memory>

#include "rsa/prime_search.h"
#include "rsa/rsa.h"
#include "rsa/search_pool.h"
#include "support/log.h"

// Internal consistency check: names the expression and this source.
#define RSA_ASSERT(expr)                                                                  \
    do {                                                                                  \
        if (!(expr))                                                                      \
            fatal_exit("Assertion failed: %s, file %s, line %d", #expr, "rsa", __LINE__); \
    } while (0)

namespace {

void print_prompt(const char* prompt)
{
    std::fputs(prompt, stdout);
    std::fflush(stdout);
}

// Draws q until the pair p, q passes the checks; afterwards p < q.
void choose_q(RSAPrivateKey* key, RandomState* state, uint32_t qbits, const PrimeSearchOptions& options,
              SearchPool* pool)
{
    mpz_t t, limit;
    mpz_init(t);
    mpz_init(limit);
    for (;;) {
        print_prompt("Generating q:  ");
        rsa_random_prime_on(key->q, state, qbits, options, pool, 0);
        if (mpz_cmp(key->p, key->q) == 0) {
            std::printf("Generated the same prime twice!\n");
            continue;
        }
        if (mpz_cmp(key->p, key->q) > 0)
            mpz_swap(key->p, key->q);
        mpz_sub(t, key->q, key->p);
        mpz_tdiv_q_2exp(limit, key->q, 10);
        if (mpz_cmp(t, limit) < 0) {
            std::printf("The primes are too close together.\n");
            continue;
        }
        mpz_gcd(t, key->p, key->q);
        if (mpz_cmp_ui(t, 1) != 0) {
            std::printf("The primes are not relatively prime!\n");
            continue;
        }
        break;
    }
    mpz_clear(t);
    mpz_clear(limit);
}

}  // namespace

void rsa_generate_key_with(RSAPrivateKey* private_key, RSAPublicKey* public_key, RandomState* state,
                           uint32_t bits, const PrimeSearchOptions& options)
{
    RSAPrivateKey* key = private_key;
    mpz_init(key->q);
    mpz_init(key->p);
    mpz_init(key->e);
    mpz_init(key->d);
    mpz_init(key->u);
    mpz_init(key->n);
    mpz_init(public_key->e);
    mpz_init(public_key->n);
    const uint32_t pbits = bits / 2;
    const uint32_t qbits = bits - pbits;
    // One pool of workers for the whole key: while p is searched for, it
    // can already search from q's starting point.
    const uint32_t threads = rsa_search_threads(options, pbits);
    std::unique_ptr<SearchPool> pool;
    if (threads > 1)
        pool = std::make_unique<SearchPool>(threads);
    for (;;) {
        print_prompt("Generating p:  ");
        rsa_random_prime_on(key->p, state, pbits, options, pool.get(), qbits);
        choose_q(key, state, qbits, options, pool.get());
        std::printf("Computing the keys...\n");
        rsa_derive_keys(key->n, key->e, key->d, key->u, key->p, key->q, 5);
        key->bits = bits;
        public_key->bits = bits;
        mpz_set(public_key->n, key->n);
        mpz_set(public_key->e, key->e);
        std::printf("Testing the keys...\n");
        if (rsa_self_test(key, public_key, state))
            break;
    }
    std::printf("Key generation complete.\n");
}

int rsa_self_test(const RSAPrivateKey* private_key, const RSAPublicKey* public_key, RandomState* state)
{
    mpz_t t, a;
    mpz_init(t);
    mpz_init(a);
    rsa_random_bits(t, state, private_key->bits);
    mpz_mod(t, t, private_key->n);
    bool ok = true;
    rsa_private_decrypt(a, t, private_key);
    rsa_public_encrypt(a, a, public_key);
    if (mpz_cmp(a, t) != 0) {
        std::printf("**** private+public failed to decrypt.\n");
        ok = false;
    } else {
        rsa_public_encrypt(a, t, public_key);
        rsa_private_decrypt(a, a, private_key);
        if (mpz_cmp(a, t) != 0) {
            std::printf("**** public+private failed to decrypt.\n");
            ok = false;
        }
    }
    mpz_clear(t);
    mpz_clear(a);
    return ok ? 1 : 0;
}

void rsa_generate_key(RSAPrivateKey* private_key, RSAPublicKey* public_key, RandomState* state, uint32_t bits)
{
    rsa_generate_key_with(private_key, public_key, state, bits, PrimeSearchOptions{});
}

void rsa_derive_keys(mpz_t n, mpz_t e, mpz_t d, mpz_t u, const mpz_t p, const mpz_t q, uint32_t ebits)
{
    RSA_ASSERT(mpz_cmp(p, q) < 0);
    mpz_t p1, q1, phi, g, f, t;
    mpz_inits(p1, q1, phi, g, f, t, nullptr);
    mpz_sub_ui(p1, p, 1);
    mpz_sub_ui(q1, q, 1);
    mpz_mul(phi, p1, q1);
    mpz_gcd(g, p1, q1);
    if (mpz_cmp_ui(g, 100) >= 0) {
        std::printf("Warning: G=");
        mpz_out_str(stdout, 10, g);
        std::printf(" is large (many spare key sets); key may be bad!\n");
    }
    mpz_divexact(f, phi, g);
    mpz_set_ui(e, 1);
    mpz_mul_2exp(e, e, ebits);
    mpz_sub_ui(e, e, 1);
    do {
        mpz_add_ui(e, e, 2);
        mpz_gcd(t, e, phi);
    } while (mpz_cmp_ui(t, 1) != 0);
    rsa_mod_inverse(d, e, f);
    rsa_mod_inverse(u, p, q);
    mpz_mul(n, p, q);
    mpz_clears(p1, q1, phi, g, f, t, nullptr);
}

void rsa_mod_inverse(mpz_t result, const mpz_t a, const mpz_t m)
{
    mpz_t r0, r1, x0, x1, v, r, x;
    mpz_inits(r0, r1, x0, x1, v, r, x, nullptr);
    mpz_set(r0, m);
    mpz_set(r1, a);
    mpz_set_ui(x0, 0);
    mpz_set_ui(x1, 1);
    while (mpz_sgn(r1) != 0) {
        mpz_tdiv_qr(v, r, r0, r1);
        mpz_mul(x, v, x1);
        mpz_sub(x, x0, x);
        mpz_swap(x0, x1);
        mpz_swap(x1, x);
        mpz_swap(r0, r1);
        mpz_swap(r1, r);
    }
    if (mpz_sgn(x0) < 0)
        mpz_add(x0, x0, m);
    mpz_set(result, x0);
    mpz_clears(r0, r1, x0, x1, v, r, x, nullptr);
}

void rsa_clear_private_key(RSAPrivateKey* key)
{
    key->bits = 0;
    mpz_clear(key->n);
    mpz_clear(key->e);
    mpz_clear(key->d);
    mpz_clear(key->u);
    mpz_clear(key->p);
    mpz_clear(key->q);
}

void rsa_clear_public_key(RSAPublicKey* key)
{
    key->bits = 0;
    mpz_clear(key->e);
    mpz_clear(key->n);
}
