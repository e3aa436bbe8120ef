// Inputs made to hurt: thousands of moduli sharing one prime, millions of
// the same tiny line, a source that never ends. Each must come out right
// with work in proportion to its size (these ran for minutes or filled the
// memory when shared factors were named by pairwise gcds and the reader
// had no bound); the batch GCD's large trees go through its temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audit/audit.h"
#include "audit/batch_tree.h"
#include "audit/moduli_reader.h"
#include "audit_keys.h"

using audit_test::Maker;

namespace {

// count moduli of about 1024 bits: p (512 bits) times twelve consecutive
// primes from 2^42 on, so no two share anything but p.
std::vector<AuditNumber> sharing_one_prime(size_t count, mpz_srcptr p)
{
    std::vector<AuditNumber> moduli(count);
    AuditNumber next;
    mpz_setbit(next.v, 42);
    for (AuditNumber& n : moduli) {
        mpz_set(n.v, p);
        for (int k = 0; k < 12; ++k) {
            mpz_nextprime(next.v, next.v);
            mpz_mul(n.v, n.v, next.v);
        }
    }
    return moduli;
}

TEST(Hostile, ThousandsOfModuliSharingOnePrime)
{
    Maker maker(51);
    AuditNumber p;
    maker.prime(p.v, 512);
    const std::vector<AuditNumber> moduli = sharing_one_prime(8200, p.v);
    std::vector<std::vector<AuditFinding>> findings;
    BatchGcdOptions options;
    options.threads = 2;
    ASSERT_EQ(audit_shared(moduli, {}, options, &findings), 1);
    std::set<const uint64_t*> lists;
    for (uint64_t k = 0; k < moduli.size(); ++k) {
        ASSERT_EQ(findings[k].size(), 1u) << k;
        const AuditFinding& f = findings[k][0];
        EXPECT_EQ(f.check, "sharedprimes");
        EXPECT_EQ(audit_test::hex(f.factors[0].v), audit_test::hex(p.v));
        EXPECT_EQ(f.others_total, moduli.size() - 1);
        ASSERT_EQ(f.others.size(), AUDIT_MAX_OTHERS);
        // The first keys but itself, ascending.
        for (size_t i = 0; i < f.others.size(); ++i)
            EXPECT_EQ(f.others[i], i + (i >= k ? 1 : 0)) << k;
        lists.insert(f.others.begin());
    }
    // One list for each of the first keys, one for all the rest.
    EXPECT_EQ(lists.size(), AUDIT_MAX_OTHERS + 1);
}

// The same modulus again and again: one duplicate finding each, with a
// handful of lists of others between them all.
TEST(Hostile, HundredsOfThousandsOfTheSameModulus)
{
    std::vector<AuditNumber> moduli(300000);
    for (AuditNumber& n : moduli)
        mpz_set_ui(n.v, 3);
    std::vector<std::vector<AuditFinding>> findings;
    ASSERT_EQ(audit_shared(moduli, {}, BatchGcdOptions{}, &findings), 1);
    std::set<const uint64_t*> lists;
    for (const std::vector<AuditFinding>& f : findings) {
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].check, "duplicate");
        EXPECT_EQ(f[0].others_total, moduli.size() - 1);
        EXPECT_EQ(f[0].others.size(), AUDIT_MAX_OTHERS);
        lists.insert(f[0].others.begin());
    }
    EXPECT_EQ(lists.size(), AUDIT_MAX_OTHERS + 1);
}

TEST(Hostile, MillionsOfLinesOfOneDigit)
{
    std::string text;
    for (int i = 0; i < 5000000; ++i)
        text += "3\n";
    ModuliList list;
    ModuliParser parser(&list);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t at = 0; at < text.size(); at += 65536)
        parser.feed(std::span<const uint8_t>(bytes + at, std::min<size_t>(65536, text.size() - at)));
    parser.finish();
    ASSERT_EQ(list.moduli.size(), 5000000u);
    EXPECT_EQ(list.lines.back(), 5000000u);
    EXPECT_EQ(mpz_cmp_ui(list.moduli.back().v, 3), 0);
    EXPECT_TRUE(list.errors.empty());
}

// A writer that never stops (until the reader goes away), of zero bytes or
// of random ones.
class EndlessPipe {
public:
    explicit EndlessPipe(bool random)
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read_end_ = fds[0];
        writer_ = std::thread([random, fd = fds[1]] {
            // The reader closing its end must end the writer, not the process.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            std::vector<uint8_t> block(65536, 0);
            uint64_t state = 0x9E3779B97F4A7C15ULL;
            for (;;) {
                if (random) {
                    for (uint8_t& b : block) {
                        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                        b = static_cast<uint8_t>(state >> 56);
                    }
                }
                if (::write(fd, block.data(), block.size()) <= 0)
                    break;
            }
            ::close(fd);
        });
    }
    ~EndlessPipe()
    {
        ::close(read_end_);
        writer_.join();
    }
    EndlessPipe(const EndlessPipe&) = delete;
    EndlessPipe& operator=(const EndlessPipe&) = delete;

    int fd() const { return read_end_; }

private:
    int read_end_ = -1;
    std::thread writer_;
};

TEST(Hostile, AnEndlessSourceStopsAtItsLimit)
{
    constexpr uint64_t LIMIT = 8u << 20;
    {
        EndlessPipe zeros(false);
        ModuliList list;
        errno = 0;
        EXPECT_EQ(audit_read_moduli(zeros.fd(), LIMIT, &list), 0);
        EXPECT_EQ(errno, EFBIG);
        // One line that never ended: dropped, not stored.
        EXPECT_TRUE(list.moduli.empty());
        EXPECT_EQ(list.errors_total, 0u);
    }
    {
        EndlessPipe noise(true);
        ModuliList list;
        errno = 0;
        EXPECT_EQ(audit_read_moduli(noise.fd(), LIMIT, &list), 0);
        EXPECT_EQ(errno, EFBIG);
        // About one line in 256 bytes, nearly all of them bad: the reports
        // kept are capped, the rest counted.
        EXPECT_EQ(list.errors.size(), MODULI_MAX_ERRORS);
        EXPECT_GT(list.errors_total, LIMIT / 512);
        EXPECT_LT(list.moduli.size(), list.errors_total / 10);
    }
}

// The levels of a large tree go to the temporary file and come back the
// same; a file that cannot be made leaves them in memory.
TEST(Hostile, LevelsThroughTheTemporaryFile)
{
    Maker maker(52);
    std::vector<std::vector<AuditNumber>> levels(3);
    for (size_t l = 0; l < levels.size(); ++l) {
        levels[l].resize(50 >> l);
        for (AuditNumber& x : levels[l])
            maker.random_bits(x.v, static_cast<uint32_t>(1000 << l));
    }
    mpz_set_ui(levels[0][7].v, 0);  // no limbs at all
    for (const char* directory : {"/tmp", "/nonexistent-directory"}) {
        LevelStore store(directory);
        EXPECT_EQ(store.in_file(), std::string(directory) == "/tmp");
        for (const std::vector<AuditNumber>& level : levels) {
            std::vector<AuditNumber> copy;
            for (const AuditNumber& x : level)
                copy.emplace_back(x.v);
            ASSERT_EQ(store.add(std::move(copy)), 1);
        }
        for (size_t l = 0; l < levels.size(); ++l) {
            std::vector<AuditNumber> buffer;
            std::vector<mpz_srcptr> nodes;
            ASSERT_EQ(store.get(l, 3, levels[l].size(), &buffer, &nodes), 1);
            ASSERT_EQ(nodes.size(), levels[l].size() - 3);
            for (size_t i = 0; i < nodes.size(); ++i)
                EXPECT_EQ(mpz_cmp(nodes[i], levels[l][i + 3].v), 0) << directory << " " << l << " " << i;
        }
    }
}

// A tree large enough to be kept in the file, on several threads: moduli of
// distinct primes with shares planted, whose answers are known by making.
TEST(BatchGcd, LargeTreesGoThroughTheTemporaryFile)
{
    AuditNumber next;
    mpz_setbit(next.v, 42);
    std::vector<AuditNumber> moduli(9000);
    std::vector<AuditNumber> first(moduli.size());
    for (size_t i = 0; i < moduli.size(); ++i) {
        mpz_set_ui(moduli[i].v, 1);
        for (int k = 0; k < 24; ++k) {
            mpz_nextprime(next.v, next.v);
            if (k == 0)
                mpz_set(first[i].v, next.v);
            mpz_mul(moduli[i].v, moduli[i].v, next.v);
        }
    }
    // Modulus 10 k + 1 takes modulus 10 k's first prime for its own.
    for (size_t i = 0; i + 1 < moduli.size(); i += 1000) {
        mpz_divexact(moduli[i + 1].v, moduli[i + 1].v, first[i + 1].v);
        mpz_mul(moduli[i + 1].v, moduli[i + 1].v, first[i].v);
    }
    std::vector<mpz_srcptr> pointers;
    uint64_t bits = 0;
    for (const AuditNumber& n : moduli) {
        pointers.push_back(n.v);
        bits += mpz_sizeinbase(n.v, 2);
    }
    ASSERT_GE(bits, BATCH_SPILL_MIN_BITS);
    BatchGcdOptions options;
    options.threads = 2;
    std::vector<AuditNumber> gcds;
    ASSERT_EQ(batch_gcd(pointers, options, &gcds), 1);
    for (size_t i = 0; i < moduli.size(); ++i) {
        if (i % 1000 <= 1)
            EXPECT_EQ(mpz_cmp(gcds[i].v, first[i - i % 1000].v), 0) << i;
        else
            EXPECT_EQ(mpz_cmp_ui(gcds[i].v, 1), 0) << i;
    }
}

}  // namespace
