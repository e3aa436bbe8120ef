// The stand-in for the batch GCD program published with the 2012 study of
// shared primes in RSA moduli ("Mining your Ps and Qs"), which is not
// available here: its algorithm as the paper and the program's public
// description give it, so that the audit's batch GCD can be timed against
// it on the same machine, the same moduli and the same threads.
//
//   - product tree built level by level, from the moduli up to their
//     product P; each level is written to a temporary file (GMP's raw
//     format) and read back to build the next one, so that only the level
//     being read and the one being made are in memory;
//   - remainder tree, the textbook one: from the root down, every node v
//     of a level (read back from its file) gets R(v) = R(parent) mod v^2;
//   - at the leaves, gcd((P mod n^2) / n, n).
//
// Each level's nodes are cut into one contiguous share per thread, the
// way the program spreads a level over its threads; the levels follow each
// other, so the top ones, of one or two nodes, leave threads idle as they do
// there.
#pragma once

#include <gmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audit/number.h"
#include "support/worker_pool.h"

namespace bench {

class ReferenceBatchGcd {
public:
    explicit ReferenceBatchGcd(uint32_t threads) : batch_(threads) {}
    ~ReferenceBatchGcd()
    {
        for (const std::string& file : files_)
            ::unlink(file.c_str());
        if (!dir_.empty())
            ::rmdir(dir_.c_str());
    }
    ReferenceBatchGcd(const ReferenceBatchGcd&) = delete;
    ReferenceBatchGcd& operator=(const ReferenceBatchGcd&) = delete;

    // (*gcds)[i] = gcd(moduli[i], product of the others). False when a
    // temporary file could not be written or read.
    [[gnu::noinline]] bool run(const std::vector<AuditNumber>& moduli, std::vector<AuditNumber>* gcds)
    {
        if (!make_dir() || !write_level(0, moduli))
            return false;
        size_t levels = 1;
        for (size_t width = moduli.size(); width > 1; width = (width + 1) / 2, ++levels) {
            std::vector<AuditNumber> below, level;
            if (!read_level(levels - 1, &below))
                return false;
            level.resize((below.size() + 1) / 2);
            for_shares(level.size(), [&](size_t i) {
                if (2 * i + 1 < below.size())
                    mpz_mul(level[i].v, below[2 * i].v, below[2 * i + 1].v);
                else
                    mpz_set(level[i].v, below[2 * i].v);
            });
            if (!write_level(levels, level))
                return false;
        }
        std::vector<AuditNumber> upper;
        if (!read_level(levels - 1, &upper))
            return false;
        for (size_t l = levels - 1; l-- > 0;) {
            std::vector<AuditNumber> nodes, lower;
            if (!read_level(l, &nodes))
                return false;
            lower.resize(nodes.size());
            for_shares(nodes.size(), [&](size_t i) {
                AuditNumber square;
                mpz_mul(square.v, nodes[i].v, nodes[i].v);
                mpz_tdiv_r(lower[i].v, upper[i / 2].v, square.v);
            });
            upper = std::move(lower);
        }
        gcds->clear();
        gcds->resize(moduli.size());
        for_shares(moduli.size(), [&](size_t i) {
            mpz_divexact(upper[i].v, upper[i].v, moduli[i].v);
            mpz_gcd((*gcds)[i].v, upper[i].v, moduli[i].v);
        });
        return true;
    }

private:
    template <typename Body>
    void for_shares(size_t count, const Body& body)
    {
        const size_t shares = batch_.threads();
        batch_.run(shares, [&](size_t s) {
            for (size_t i = count * s / shares; i < count * (s + 1) / shares; ++i)
                body(i);
        });
    }

    bool make_dir()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/batch-gcd-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return false;
        dir_ = pattern;
        return true;
    }

    std::string level_file(size_t level) const { return dir_ + "/p" + std::to_string(level) + ".mpz"; }

    bool write_level(size_t level, const std::vector<AuditNumber>& nodes)
    {
        const std::string name = level_file(level);
        FILE* file = std::fopen(name.c_str(), "wb");
        if (file == nullptr)
            return false;
        files_.push_back(name);
        bool ok = true;
        for (const AuditNumber& n : nodes)
            ok = ok && mpz_out_raw(file, n.v) != 0;
        return std::fclose(file) == 0 && ok;
    }

    bool read_level(size_t level, std::vector<AuditNumber>* nodes)
    {
        FILE* file = std::fopen(level_file(level).c_str(), "rb");
        if (file == nullptr)
            return false;
        nodes->clear();
        for (;;) {
            AuditNumber n;
            if (mpz_inp_raw(n.v, file) == 0)
                break;
            nodes->push_back(std::move(n));
        }
        const bool ok = std::ferror(file) == 0;
        std::fclose(file);
        return ok;
    }

    WorkerBatch batch_;
    std::string dir_;
    std::vector<std::string> files_;
};

}  // namespace bench
