// Keys the audit tests make themselves, each with the weakness it is meant
// to show, from a seeded GMP random state (the same keys on every run).
#pragma once

#include <gmp.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "audit/number.h"

namespace audit_test {

class Maker {
public:
    explicit Maker(unsigned long seed)
    {
        gmp_randinit_mt(state_);
        gmp_randseed_ui(state_, seed);
    }
    ~Maker() { gmp_randclear(state_); }
    Maker(const Maker&) = delete;
    Maker& operator=(const Maker&) = delete;

    // A probable prime of exactly bits bits, its top two bits set (so the
    // product of two has exactly twice the bits).
    void prime(mpz_t p, uint32_t bits)
    {
        do {
            mpz_urandomb(p, state_, bits);
            mpz_setbit(p, bits - 1);
            mpz_setbit(p, bits - 2);
            mpz_nextprime(p, p);
        } while (mpz_sizeinbase(p, 2) != bits);
    }

    // A prime p such that factor * p has exactly bits bits.
    void prime_for(mpz_t p, mpz_srcptr factor, uint32_t bits)
    {
        AuditNumber low, n;
        for (;;) {
            mpz_urandomb(low.v, state_, bits);
            mpz_setbit(low.v, bits - 1);
            mpz_tdiv_q(p, low.v, factor);
            mpz_nextprime(p, p);
            mpz_mul(n.v, p, factor);
            if (mpz_sizeinbase(n.v, 2) == bits)
                return;
        }
    }

    void random_bits(mpz_t x, uint32_t bits) { mpz_urandomb(x, state_, bits); }

    // An odd number of exactly bits bits whose bits are ones with the given
    // probability, the top one set.
    void biased(mpz_t x, uint32_t bits, double share)
    {
        AuditNumber draw;
        mpz_set_ui(x, 0);
        for (uint32_t i = 0; i < bits; ++i) {
            mpz_urandomb(draw.v, state_, 16);
            if (static_cast<double>(mpz_get_ui(draw.v)) < share * 65536.0)
                mpz_setbit(x, i);
        }
        mpz_setbit(x, bits - 1);
        mpz_setbit(x, 0);
    }

    // A uniform number in [low, high].
    unsigned long between(unsigned long low, unsigned long high)
    {
        AuditNumber draw;
        mpz_urandomb(draw.v, state_, 32);
        return low + mpz_get_ui(draw.v) % (high - low + 1);
    }

private:
    gmp_randstate_t state_;
};

// A key as the tests hold it: n and e always, d, p, q when private.
struct Key {
    AuditNumber n, e, d, p, q;
    bool has_e = true;
    bool is_private = false;
};

// d = e^-1 mod lcm(p - 1, q - 1); false when e has no inverse.
inline bool set_private_exponent(Key& key)
{
    AuditNumber p1, q1, l;
    mpz_sub_ui(p1.v, key.p.v, 1);
    mpz_sub_ui(q1.v, key.q.v, 1);
    mpz_lcm(l.v, p1.v, q1.v);
    return mpz_invert(key.d.v, key.e.v, l.v) != 0;
}

// n = p q with primes of half the size each and e = 65537; private when asked.
inline void two_prime_key(Maker& maker, Key& key, uint32_t bits, bool make_private = false)
{
    do {
        maker.prime(key.p.v, bits / 2);
        maker.prime(key.q.v, bits / 2);
        mpz_mul(key.n.v, key.p.v, key.q.v);
    } while (mpz_sizeinbase(key.n.v, 2) != bits || mpz_cmp(key.p.v, key.q.v) == 0);
    mpz_set_ui(key.e.v, 65537);
    key.is_private = make_private && set_private_exponent(key);
}

// The names of findings, "check/subtest" or "check".
inline std::set<std::string> finding_names(const std::vector<AuditFinding>& findings)
{
    std::set<std::string> names;
    for (const AuditFinding& f : findings)
        names.insert(std::string(f.check) + (f.subtest.empty() ? "" : "/" + std::string(f.subtest)));
    return names;
}

inline std::string hex(mpz_srcptr x)
{
    std::string text(mpz_sizeinbase(x, 16) + 2, '\0');
    mpz_get_str(text.data(), 16, x);
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

}  // namespace audit_test
