// The audit spread over the ranks of an MPI run gives every key exactly the
// findings one process gives over the same files (the per-key checks, then
// the shared ones, every field compared), and reads every line once with
// its right number, however the byte ranges of K ranks cut the files.
// Run under mpirun with K = 1, 2, 3, 5 and 8 (tests/CMakeLists.txt); every
// rank runs every test, in the same order, and rank 0 compares.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "audit/audit_keys.h"
#include "audit/moduli_reader.h"
#include "common/temp_dir.h"
#include "mpi/comm.h"
#include "mpi/engine.h"
#include "mpi/moduli_split.h"

namespace {

MpiRun world()
{
    return mpi_run_of(MPI_COMM_WORLD);
}

std::string hex(mpz_srcptr n)
{
    return audit_test::hex(n);
}

// Every field of a finding, the other keys by their index in the run.
std::string finding_text(const AuditFinding& f)
{
    std::string text = std::string(f.check) + "/" + std::string(f.subtest) +
                       (f.severity == AuditSeverity::Vulnerable ? " vulnerable: " : " warning: ") + f.detail +
                       " others";
    for (const uint64_t k : f.others)
        text += " " + std::to_string(k);
    text += " of " + std::to_string(f.others_total) + " factors";
    for (const AuditNumber& factor : f.factors)
        text += " " + hex(factor.v);
    return text;
}

// What a run gives, one string per finding, bad line and unreadable file.
using Outcome = std::vector<std::string>;

std::string key_prefix(uint64_t index, uint64_t line)
{
    return "key " + std::to_string(index) + " line " + std::to_string(line) + ": ";
}

// The size of a key's modulus, as a finding's line ends.
std::string bits_suffix(uint64_t bits)
{
    return " [" + std::to_string(bits) + " bits]";
}

// The files written by rank 0 into a directory all ranks see; the paths
// are the same on every rank.
class Files {
public:
    explicit Files(const std::vector<std::string>& contents)
    {
        const MpiRun run = world();
        std::string base;
        if (run.rank == 0) {
            dir_ = std::make_unique<TempDir>();
            base = dir_->path();
            for (size_t f = 0; f < contents.size(); ++f) {
                FILE* file = std::fopen((base + "/moduli" + std::to_string(f)).c_str(), "wb");
                std::fwrite(contents[f].data(), 1, contents[f].size(), file);
                std::fclose(file);
            }
        }
        uint64_t size = base.size();
        MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
        base.resize(size);
        MPI_Bcast(base.data(), static_cast<int>(size), MPI_CHAR, 0, MPI_COMM_WORLD);
        for (size_t f = 0; f < contents.size(); ++f)
            paths_.push_back(base + "/moduli" + std::to_string(f));
    }
    ~Files() { MPI_Barrier(MPI_COMM_WORLD); }

    const std::vector<std::string>& paths() const { return paths_; }

private:
    std::unique_ptr<TempDir> dir_;
    std::vector<std::string> paths_;
};

// A visitor that writes each finding of the run as one line of *outcome.
MpiFindingsVisitor lines_into(Outcome* outcome)
{
    return [outcome](uint64_t i, uint64_t line, uint64_t bits, std::span<const AuditFinding> findings) {
        for (const AuditFinding& f : findings)
            outcome->push_back(key_prefix(i, line) + finding_text(f) + bits_suffix(bits));
    };
}

struct Distributed {
    int done = 0;
    std::string failure;
    MpiAuditResult result;
    Outcome outcome;  // rank 0
};

// The files read and audited by all ranks.
Distributed audit_distributed(const std::vector<std::string>& paths, std::span<const KnownPrimes> known,
                              MpiAuditOptions options)
{
    const MpiRun run = world();
    Distributed out;
    std::vector<AuditNumber> moduli;
    std::vector<uint64_t> index, lines;
    uint64_t next = 0;
    for (const std::string& path : paths) {
        MpiModuliFile file;
        if (!mpi_read_moduli(run, path.c_str(), -1, &file, &out.failure))
            return out;
        if (file.unreadable_errno != 0)
            out.outcome.push_back("unreadable " + path + ": " + std::to_string(file.unreadable_errno));
        for (const ModuliLineError& e : file.list.errors)
            out.outcome.push_back(path + ":" + std::to_string(e.line) + ": " + std::string(e.reason));
        if (run.rank == 0)
            out.outcome.push_back("bad lines " + std::to_string(file.list.errors_total));
        for (size_t i = 0; i < file.list.moduli.size(); ++i) {
            moduli.push_back(std::move(file.list.moduli[i]));
            index.push_back(next + file.first + i);
            lines.push_back(file.list.lines[i]);
        }
        next += file.total;
    }
    std::vector<AuditKeyValues> values(moduli.size());
    for (size_t i = 0; i < values.size(); ++i)
        values[i].n = moduli[i].v;
    out.done = mpi_audit(run, {values, index, lines}, known, options,
                         lines_into(&out.outcome), &out.result, &out.failure);
    return out;
}

// The same files on one process, as the whole-run audit does it: each file
// read whole, the per-key checks, then the shared ones.
Outcome audit_one_process(const std::vector<std::string>& paths, std::span<const KnownPrimes> known)
{
    Outcome out;
    std::vector<AuditNumber> moduli;
    std::vector<uint64_t> lines;
    for (const std::string& path : paths) {
        ModuliList list;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            out.push_back("unreadable " + path + ": " + std::to_string(errno));
        } else {
            EXPECT_EQ(audit_read_moduli(fd, UINT64_MAX, &list), 1);
            ::close(fd);
        }
        for (const ModuliLineError& e : list.errors)
            out.push_back(path + ":" + std::to_string(e.line) + ": " + std::string(e.reason));
        out.push_back("bad lines " + std::to_string(list.errors_total));
        for (size_t i = 0; i < list.moduli.size(); ++i) {
            moduli.push_back(std::move(list.moduli[i]));
            lines.push_back(list.lines[i]);
        }
    }
    std::vector<AuditKeyValues> values(moduli.size());
    for (size_t i = 0; i < values.size(); ++i)
        values[i].n = moduli[i].v;
    std::vector<std::vector<AuditFinding>> findings;
    audit_check_keys(values, 1, &findings);
    EXPECT_EQ(audit_shared(moduli, known, BatchGcdOptions(), &findings), 1);
    for (size_t i = 0; i < findings.size(); ++i) {
        for (const AuditFinding& f : findings[i])
            out.push_back(key_prefix(i, lines[i]) + finding_text(f) + bits_suffix(mpz_sizeinbase(moduli[i].v, 2)));
    }
    return out;
}

// Moduli of two fresh 256-bit primes unless told otherwise, as text lines.
class Fleet {
public:
    explicit Fleet(unsigned long seed) : maker_(seed) {}

    void prime(mpz_t p) { maker_.prime(p, 256); }
    void fresh(mpz_t n)
    {
        AuditNumber p, q;
        prime(p.v);
        prime(q.v);
        mpz_mul(n, p.v, q.v);
    }
    // count lines of fresh moduli.
    std::vector<std::string> lines(size_t count)
    {
        std::vector<std::string> out;
        AuditNumber n;
        for (size_t i = 0; i < count; ++i) {
            fresh(n.v);
            out.push_back(hex(n.v));
        }
        return out;
    }
    // Lines a and b made to share a new prime.
    void share(std::vector<std::string>* lines, size_t a, size_t b)
    {
        AuditNumber p;
        prime(p.v);
        for (const size_t i : {a, b})
            (*lines)[i] = times_fresh(p.v);
    }
    std::string times_fresh(mpz_srcptr p)
    {
        AuditNumber q, n;
        prime(q.v);
        mpz_mul(n.v, p, q.v);
        return hex(n.v);
    }

private:
    audit_test::Maker maker_;
};

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

struct Case {
    const char* name;
    std::vector<std::string> files;      // contents; a null-like "\x01missing" is not written
    std::vector<KnownPrimes> known;
    std::vector<std::string> expected;   // texts the outcome must hold (the planted faults)
};

bool contains(const Outcome& outcome, const std::string& text)
{
    for (const std::string& line : outcome) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// The table: each case's files made by rank 0 alone (the others get the
// files through the file system, as on a cluster).
std::vector<Case> cases()
{
    std::vector<Case> table;
    Fleet fleet(26);
    {
        std::vector<std::string> lines = fleet.lines(30);
        fleet.share(&lines, 2, 3);
        table.push_back({"a pair inside the first rank's share", {joined(lines)}, {},
                         {"key 2 line 3: sharedprimes", "key 3 line 4: sharedprimes"}});
    }
    {
        std::vector<std::string> lines = fleet.lines(30);
        fleet.share(&lines, 0, 29);
        table.push_back({"a pair across the first and last shares", {joined(lines)}, {},
                         {"key 0 line 1: sharedprimes", "key 29 line 30: sharedprimes"}});
    }
    {
        std::vector<std::string> lines = fleet.lines(30);
        AuditNumber p, q, r, n;
        fleet.prime(p.v), fleet.prime(q.v), fleet.prime(r.v);
        mpz_mul(n.v, p.v, q.v), lines[0] = hex(n.v);
        mpz_mul(n.v, p.v, r.v), lines[15] = hex(n.v);
        mpz_mul(n.v, q.v, r.v), lines[29] = hex(n.v);
        table.push_back({"three moduli sharing primes two by two", {joined(lines)}, {},
                         {"key 0 line 1: sharedprimes", "key 15 line 16: sharedprimes", "key 29 line 30: sharedprimes"}});
    }
    {
        std::vector<std::string> lines = fleet.lines(30);
        lines[29] = lines[0];
        lines[20] = lines[25] = lines[10];
        fleet.share(&lines, 5, 12);
        lines[27] = lines[12];
        table.push_back({"duplicates across ranks", {joined(lines)}, {},
                         {"key 0 line 1: duplicate", "key 25 line 26: duplicate", "key 27 line 28: sharedprimes"}});
    }
    {
        std::vector<std::string> lines = fleet.lines(30);
        fleet.share(&lines, 0, 29);
        lines[7] = "xyz";
        lines[14] = std::string(MODULI_MAX_DIGITS + 1, 'a');  // longer than a rank's range
        lines[16] = "  0x" + lines[16] + " \r";
        lines[20] = "";
        lines[21] = "\t";
        std::string text = joined(lines);
        text.pop_back();  // the last line without its end
        table.push_back({"bad, long, blank and prefixed lines", {text}, {},
                         {":8: not hexadecimal", ":15: too long", "key 25 line 30: sharedprimes"}});
    }
    {
        std::vector<std::string> lines = fleet.lines(30);
        AuditNumber p1, p2, p3, big;
        fleet.prime(p1.v), fleet.prime(p2.v), fleet.prime(p3.v);
        lines[4] = fleet.times_fresh(p2.v);
        lines[20] = fleet.times_fresh(p3.v);
        lines[21] = fleet.times_fresh(p3.v);
        std::vector<KnownPrimes> known(2);
        known[0].bits = 512;
        mpz_mul(known[0].product.v, p1.v, p2.v);
        mpz_mul(known[0].product.v, known[0].product.v, p3.v);
        // A list of larger primes than these moduli hold: left out.
        known[1].bits = 4096;
        mpz_set(known[1].product.v, p1.v);
        table.push_back({"known primes", {joined(lines)}, std::move(known),
                         {"key 4 line 5: knownprimes", "key 21 line 22: knownprimes", "key 21 line 22: sharedprimes"}});
    }
    {
        std::vector<std::string> first = fleet.lines(12), last = fleet.lines(9);
        AuditNumber p;
        fleet.prime(p.v);
        first[3] = fleet.times_fresh(p.v);
        last[8] = fleet.times_fresh(p.v);
        last[2] = first[11];
        table.push_back({"several files, one empty, one missing",
                         {joined(first), "", "\x01missing", joined(last)}, {},
                         {"key 3 line 4: sharedprimes", "key 20 line 9: sharedprimes", "key 14 line 3: duplicate",
                          "unreadable"}});
    }
    {
        std::vector<std::string> lines = fleet.lines(20);
        AuditNumber n;
        fleet.fresh(n.v);
        mpz_mul_ui(n.v, n.v, 7);
        lines[2] = "1", lines[3] = "0", lines[4] = "3", lines[19] = "3", lines[6] = "f", lines[8] = hex(n.v);
        table.push_back({"values that are no moduli", {joined(lines)}, {},
                         {"key 2 line 3: invalid", "key 8 line 9: smallfactors", "key 19 line 20: duplicate"}});
    }
    {
        std::vector<std::string> lines = fleet.lines(2);
        fleet.share(&lines, 0, 1);
        table.push_back({"fewer lines than ranks", {joined(lines)}, {}, {"key 1 line 2: sharedprimes"}});
    }
    {
        // One modulus: every rank but one has nothing above it; its only
        // outside member is the known primes.
        AuditNumber p, n;
        fleet.prime(p.v);
        std::vector<KnownPrimes> known(1);
        known[0].bits = 512;
        mpz_set(known[0].product.v, p.v);
        table.push_back({"one modulus with a known prime", {fleet.times_fresh(p.v) + "\n"}, std::move(known),
                         {"key 0 line 1: knownprimes"}});
    }
    return table;
}

TEST(MpiAudit, EveryKeyHasTheFindingsOfOneProcess)
{
    const MpiRun run = world();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> contents;
        for (const std::string& text : c.files)
            contents.push_back(text == "\x01missing" ? std::string() : text);
        const Files files(contents);
        std::vector<std::string> paths = files.paths();
        for (size_t f = 0; f < c.files.size(); ++f) {
            if (c.files[f] == "\x01missing")
                paths[f] += ".missing";
        }
        MpiAuditOptions options;
        options.threads = 1;
        const Distributed distributed = audit_distributed(paths, c.known, options);
        if (run.rank != 0)
            continue;
        EXPECT_EQ(distributed.done, 1) << distributed.failure;
        const Outcome expected = audit_one_process(paths, c.known);
        for (const std::string& text : c.expected)
            EXPECT_TRUE(contains(expected, text)) << "the case plants no " << text;
        EXPECT_EQ(distributed.outcome, expected);
    }
}

// Keys read from key files stay where they were read (rank 0), with their
// exponents and private values, which never travel; they come first in
// the run, as the tool reads key files before files of moduli. One of
// them shares a prime with a modulus another rank reads.
TEST(MpiAudit, KeysOfKeyFilesStayOnRankZero)
{
    const MpiRun run = world();
    Fleet fleet(7);
    std::vector<std::string> lines = fleet.lines(20);
    AuditNumber p, q, shared;
    fleet.prime(p.v), fleet.prime(q.v), fleet.prime(shared.v);
    lines[19] = fleet.times_fresh(shared.v);
    const Files files({joined(lines)});
    // Rank 0's keys: e = 3, an even e, a private key (n = p q, d from e =
    // 65537), and a key sharing a prime with the file's last line.
    std::vector<AuditNumber> n(4), e(4);
    AuditNumber d, phi, p1, q1;
    for (size_t k = 0; k < 4; ++k)
        fleet.fresh(n[k].v);
    mpz_set_ui(e[0].v, 3), mpz_set_ui(e[1].v, 65538), mpz_set_ui(e[2].v, 65537), mpz_set_ui(e[3].v, 65537);
    mpz_mul(n[2].v, p.v, q.v);
    mpz_sub_ui(p1.v, p.v, 1), mpz_sub_ui(q1.v, q.v, 1), mpz_lcm(phi.v, p1.v, q1.v);
    mpz_invert(d.v, e[2].v, phi.v);
    mpz_set_str(n[3].v, fleet.times_fresh(shared.v).c_str(), 16);
    std::vector<AuditKeyValues> own(4);
    for (size_t k = 0; k < 4; ++k)
        own[k].n = n[k].v, own[k].e = e[k].v;
    own[2].d = d.v, own[2].p = p.v, own[2].q = q.v;

    MpiModuliFile file;
    std::string failure;
    ASSERT_EQ(mpi_read_moduli(run, files.paths()[0].c_str(), -1, &file, &failure), 1);
    std::vector<AuditKeyValues> values;
    std::vector<uint64_t> index, places;
    if (run.rank == 0) {
        values = own;
        index = {0, 1, 2, 3};
        places = {1, 1, 1, 1};
    }
    for (size_t i = 0; i < file.list.moduli.size(); ++i) {
        values.push_back({file.list.moduli[i].v});
        index.push_back(4 + file.first + i);
        places.push_back(file.list.lines[i]);
    }
    Outcome outcome;
    MpiAuditResult result;
    const int done = mpi_audit(run, {values, index, places}, {}, MpiAuditOptions(),
                               lines_into(&outcome), &result, &failure);
    if (run.rank != 0)
        return;
    EXPECT_EQ(done, 1) << failure;
    // One process: the same keys, then the whole file.
    std::vector<AuditNumber> moduli;
    for (const AuditNumber& m : n)
        moduli.emplace_back(m.v);
    ModuliList whole;
    const int fd = ::open(files.paths()[0].c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(audit_read_moduli(fd, UINT64_MAX, &whole), 1);
    ::close(fd);
    std::vector<AuditKeyValues> all = own;
    std::vector<uint64_t> all_lines = {1, 1, 1, 1};
    for (size_t i = 0; i < whole.moduli.size(); ++i) {
        moduli.push_back(std::move(whole.moduli[i]));
        all_lines.push_back(whole.lines[i]);
    }
    for (size_t i = 4; i < moduli.size(); ++i)
        all.push_back({moduli[i].v});
    std::vector<std::vector<AuditFinding>> findings;
    audit_check_keys(all, 1, &findings);
    EXPECT_EQ(audit_shared(moduli, {}, BatchGcdOptions(), &findings), 1);
    Outcome expected;
    for (size_t i = 0; i < findings.size(); ++i) {
        for (const AuditFinding& f : findings[i])
            expected.push_back(key_prefix(i, all_lines[i]) + finding_text(f) +
                               bits_suffix(mpz_sizeinbase(moduli[i].v, 2)));
    }
    for (const char* text : {"key 0 line 1: exponent/three", "key 1 line 1: invalid/e-even",
                             "key 3 line 1: sharedprimes", "key 23 line 20: sharedprimes"})
        EXPECT_TRUE(contains(expected, text)) << "the case plants no " << text;
    EXPECT_EQ(outcome, expected);
}

// A share too large for its rank's memory, cut into groups there: the
// same findings; a limit no share fits in: every rank stops, and rank 0
// says which rank and the least limit that would do.
TEST(MpiAudit, MemoryLimitsHoldPerRank)
{
    const MpiRun run = world();
    std::vector<std::string> contents;
    if (run.rank == 0) {
        Fleet fleet(2026);
        std::vector<std::string> lines = fleet.lines(3000);
        fleet.share(&lines, 10, 2990);
        fleet.share(&lines, 1500, 1501);
        lines[2000] = lines[5];
        contents.push_back(joined(lines));
    } else {
        contents.emplace_back();
    }
    const Files files(contents);
    MpiAuditOptions options;
    options.threads = 1;
    options.max_memory = uint64_t{7} << 20;
    const Distributed grouped = audit_distributed(files.paths(), {}, options);
    options.max_memory = uint64_t{1} << 20;
    const Distributed refused = audit_distributed(files.paths(), {}, options);
    EXPECT_EQ(refused.done, 0);
    if (run.rank != 0)
        return;
    EXPECT_EQ(grouped.done, 1) << grouped.failure;
    if (run.ranks == 1) {
        EXPECT_GT(grouped.result.groups, 1u);
    }
    EXPECT_EQ(grouped.outcome, audit_one_process(files.paths(), {}));
    EXPECT_NE(refused.failure.find("rank 0: its share of "), std::string::npos) << refused.failure;
    EXPECT_NE(refused.failure.find("needs a --max-memory of "), std::string::npos) << refused.failure;
}

// Shares of very different sizes (as when key files stay on rank 0):
// rank 0 holds most moduli and cuts them into groups under its limit, the
// others few, the last none; primes shared across every kind of pair of
// shares are found all the same.
TEST(MpiAudit, UnevenSharesAndGroupsOnOneRank)
{
    const MpiRun run = world();
    constexpr size_t ZERO = 3000, OTHER = 60;
    const size_t others = run.ranks >= 3 ? size_t(run.ranks) - 2 : size_t(run.ranks) - 1;
    Fleet fleet(3535);
    std::vector<std::string> lines = fleet.lines(ZERO + OTHER * std::max<size_t>(1, others));
    const size_t last = lines.size() - 1;
    fleet.share(&lines, 7, last);           // rank 0 and the last rank with moduli
    fleet.share(&lines, ZERO, last - 1);    // two other ranks (or one, on 2 ranks)
    fleet.share(&lines, 100, 2900);         // two groups of rank 0
    lines[ZERO + 1] = lines[1500];          // a duplicate across ranks
    std::vector<AuditNumber> all(lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        mpz_set_str(all[i].v, lines[i].c_str(), 16);
    // Rank 0: the first ZERO (all, when alone); ranks 1 .. others: OTHER each.
    size_t begin = 0, end = 0;
    if (run.rank == 0) {
        end = run.ranks == 1 ? lines.size() : ZERO;
    } else if (size_t(run.rank) <= others) {
        begin = ZERO + OTHER * size_t(run.rank - 1);
        end = begin + OTHER;
    }
    std::vector<AuditKeyValues> values;
    std::vector<uint64_t> index, places;
    for (size_t i = begin; i < end; ++i) {
        values.push_back({all[i].v});
        index.push_back(i);
        places.push_back(i + 1);
    }
    MpiAuditOptions options;
    options.threads = 1;
    options.max_memory = uint64_t{7} << 20;
    Outcome outcome;
    MpiAuditResult result;
    std::string failure;
    const int done = mpi_audit(run, {values, index, places}, {}, options,
                               lines_into(&outcome), &result, &failure);
    if (run.rank != 0)
        return;
    ASSERT_EQ(done, 1) << failure;
    EXPECT_GT(result.groups, 1u);
    std::vector<AuditKeyValues> every(all.size());
    for (size_t i = 0; i < all.size(); ++i)
        every[i].n = all[i].v;
    std::vector<std::vector<AuditFinding>> findings;
    audit_check_keys(every, 1, &findings);
    std::vector<AuditNumber> copies;
    for (const AuditNumber& n : all)
        copies.emplace_back(n.v);
    ASSERT_EQ(audit_shared(copies, {}, BatchGcdOptions(), &findings), 1);
    Outcome expected;
    for (size_t i = 0; i < findings.size(); ++i) {
        for (const AuditFinding& f : findings[i])
            expected.push_back(key_prefix(i, i + 1) + finding_text(f) + bits_suffix(mpz_sizeinbase(all[i].v, 2)));
    }
    for (const size_t planted : {size_t{7}, last, ZERO, last - 1, size_t{100}, size_t{2900}, ZERO + 1})
        EXPECT_TRUE(contains(expected, key_prefix(planted, planted + 1))) << "nothing planted at " << planted;
    EXPECT_EQ(outcome, expected);
}

// A file that opens on rank 0 but not on the others (inputs not on a
// file system every node sees) is a fault of the run, not an unreadable
// input: every rank stops and rank 0 names the first rank that failed.
// /proc/self/fd/N names a file on rank 0 alone, which holds descriptor N.
TEST(MpiAudit, AFileOnlyRankZeroCanReadEndsTheRun)
{
    const MpiRun run = world();
    if (run.ranks == 1)
        GTEST_SKIP() << "needs a second rank";
    constexpr int FD = 200;
    std::unique_ptr<TempDir> dir;
    if (run.rank == 0) {
        dir = std::make_unique<TempDir>();
        const std::string path = dir->file("moduli");
        FILE* file = std::fopen(path.c_str(), "w");
        std::fputs("ab\n", file);
        std::fclose(file);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ::dup2(fd, FD);
        ::close(fd);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(FD);
    MpiModuliFile file;
    std::string failure;
    EXPECT_EQ(mpi_read_moduli(run, path.c_str(), -1, &file, &failure), 0);
    if (run.rank == 0) {
        ::close(FD);
        EXPECT_EQ(failure, "rank 1: " + path + ": No such file or directory");
    }
}

}  // namespace

// MPI around the tests; only rank 0 prints, and the run fails when a test
// failed on any rank.
int main(int argc, char** argv)
{
    if (!mpi_start(&argc, &argv)) {
        std::fputs("The MPI library gives no thread support for the worker threads.\n", stderr);
        MPI_Finalize();
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const MpiRun run = world();
    if (run.rank != 0) {
        ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
    }
    int failed = RUN_ALL_TESTS() != 0 ? 1 : 0, any = 0;
    MPI_Allreduce(&failed, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Finalize();
    return any;
}
