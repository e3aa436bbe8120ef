// morvik-mpi where the ranks do not see the same run: a rank whose copy of
// a file of moduli has the same size and time but other bytes stops the
// run before any result, naming the rank, and a user who is not root gets
// no warning of Open MPI's shared memory. Skipped where morvik-mpi is not
// built.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "tool/binary/mpi_run.h"
#include "tool/harness.h"

namespace {

// A file of count moduli, products of primes of a few sizes so that lines
// differ in length and the ranks' byte ranges cut lines in the middle; the
// first and the last line share a prime, so the run finds something
// across the ranks.
std::string moduli_text(int count)
{
    gmp_randstate_t state;
    gmp_randinit_mt(state);
    gmp_randseed_ui(state, 35);
    mpz_t p, q, n, shared;
    mpz_inits(p, q, n, shared, nullptr);
    const auto prime = [&](mpz_t out, int i) {
        const auto bits = static_cast<mp_bitcnt_t>(224 + i % 29);
        mpz_urandomb(out, state, bits);
        mpz_setbit(out, bits - 1);
        mpz_nextprime(out, out);
    };
    prime(shared, 0);
    std::string text;
    std::vector<char> hex;
    for (int i = 0; i < count; ++i) {
        prime(p, i);
        prime(q, i + 7);
        mpz_mul(n, i == 0 || i == count - 1 ? shared : p, q);
        hex.resize(mpz_sizeinbase(n, 16) + 2);
        text += mpz_get_str(hex.data(), 16, n);
        text += '\n';
    }
    mpz_clears(p, q, n, shared, nullptr);
    gmp_randclear(state);
    return text;
}

// Where rank `rank` of `ranks` begins reading a file of size bytes.
uint64_t range_begin(uint64_t size, int rank, int ranks)
{
    const auto k = static_cast<uint64_t>(ranks), r = static_cast<uint64_t>(rank);
    return size / k * r + size % k * r / k;
}

// The file's modification time given to another file, so only the bytes tell them apart.
void same_time(const std::string& from, const std::string& to)
{
    struct stat st {};
    ASSERT_EQ(::stat(from.c_str(), &st), 0);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
}

// morvik-mpi on ranks processes, each started in <dirs>/<its rank>, so a
// relative name reaches a file of its own on each.
RunResult run_mpi_in_dirs(const FakeUser& user, int ranks, const std::string& dirs,
                          const std::vector<std::string>& args)
{
    const std::string script = user.path("in-rank-dir.sh");
    write_file(script, "cd \"$1/$OMPI_COMM_WORLD_RANK\" || exit 99\nshift\nexec \"$@\"\n", 0755);
    const std::vector<std::string> wrapper = {
        "/bin/sh", "-c",
        "shift; exec mpirun -q --oversubscribe -np " + std::to_string(ranks) + " /bin/sh " + shell_quote(script) +
            " " + shell_quote(dirs) + " " + MPI_BINARY + " \"$@\"",
        "sh"};
    return run_morvik_under(user, wrapper, args);
}

// A directory per rank, each holding moduli.txt: the work directory's
// copy, with the byte at changed_at (if any) made another hex digit in
// the copy of rank odd_rank. Returns the directories' parent.
std::string rank_dirs(const FakeUser& user, int ranks, int odd_rank, uint64_t changed_at)
{
    const std::string original = user.work() + "/moduli.txt";
    const std::string dirs = user.path("ranks-" + std::to_string(ranks) + "-" + std::to_string(odd_rank) + "-" +
                                       std::to_string(changed_at));
    EXPECT_EQ(::mkdir(dirs.c_str(), 0755), 0);
    for (int rank = 0; rank < ranks; ++rank) {
        const std::string dir = dirs + "/" + std::to_string(rank);
        EXPECT_EQ(::mkdir(dir.c_str(), 0755), 0);
        std::string text = read_file(original);
        if (rank == odd_rank) {
            char& c = text.at(changed_at);
            EXPECT_NE(c, '\n') << "the fixture changes a digit, not a line's end";
            c = c == '1' ? '3' : '1';
        }
        write_file(dir + "/moduli.txt", text);
        same_time(original, dir + "/moduli.txt");
    }
    return dirs;
}

TEST(MpiFaults, CopyWithOtherBytesStopsTheRunNamingTheRank)
{
    if (*MPI_BINARY == '\0')
        GTEST_SKIP() << "morvik-mpi is not built";
    FakeUser user;
    allow_mpi(&user);
    const std::string text = moduli_text(300);
    write_file(user.work() + "/moduli.txt", text);
    const uint64_t size = text.size();
    const uint64_t edge_1_of_2 = range_begin(size, 1, 2), edge_2_of_3 = range_begin(size, 2, 3);
    // The rows below need a line cut by that edge.
    ASSERT_NE(text[edge_2_of_3 - 1], '\n');
    ASSERT_NE(text[edge_2_of_3], '\n');
    struct Case {
        const char* what;
        int ranks;
        int odd_rank;
        uint64_t changed_at;
    };
    const Case cases[] = {
        {"the middle of the rank's range", 2, 1, (edge_1_of_2 + size) / 2},
        {"the middle of a middle rank's range", 5, 3, (range_begin(size, 3, 5) + range_begin(size, 4, 5)) / 2},
        {"a line cut by the next range's edge, past the edge (the rank reads it whole)", 3, 1, edge_2_of_3 + 1},
        {"the byte before the rank's range, where it looks for its first line", 3, 2, edge_2_of_3 - 1},
        {"the last digit of the file", 2, 1, size - 2},
        {"the first byte of the file, which only rank 0 reads for its result", 3, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.ranks) + " ranks");
        const std::string dirs = rank_dirs(user, c.ranks, c.odd_rank, c.changed_at);
        const RunResult run = run_mpi_in_dirs(user, c.ranks, dirs, {"-a", "--moduli", "moduli.txt"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        const std::string said = "morvik-mpi: rank " + std::to_string(c.odd_rank) + ": moduli.txt: not the file rank ";
        EXPECT_EQ(run.err.rfind(said, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
}

TEST(MpiFaults, IdenticalCopiesGiveWhatOneProcessGives)
{
    if (*MPI_BINARY == '\0')
        GTEST_SKIP() << "morvik-mpi is not built";
    FakeUser user;
    allow_mpi(&user);
    write_file(user.work() + "/moduli.txt", moduli_text(300));
    const std::vector<std::string> args = {"-a", "--all", "--moduli", "moduli.txt"};
    const RunResult one = run_morvik(user, args);
    ASSERT_NE(one.out.find("moduli.txt:300: "), std::string::npos) << one.out;
    for (const int ranks : {2, 3, 5}) {
        SCOPED_TRACE(std::to_string(ranks) + " ranks");
        // Copies of their own (another time, too: only the bytes count) and the one file itself.
        const std::string copies = rank_dirs(user, ranks, -1, 0);
        ::utimensat(AT_FDCWD, (copies + "/1/moduli.txt").c_str(), nullptr, 0);
        for (const bool shared : {false, true}) {
            const RunResult spread = shared ? run_mpi(user, ranks, args) : run_mpi_in_dirs(user, ranks, copies, args);
            EXPECT_EQ(spread.status, one.status);
            EXPECT_EQ(spread.out, one.out);
            EXPECT_EQ(spread.err, one.err);
        }
    }
}

// A run refused libcrypto cannot compare the copies, and says so rather
// than trust them.
TEST(MpiFaults, CopiesNotComparedWithoutLibcryptoStopTheRun)
{
    if (*MPI_BINARY == '\0')
        GTEST_SKIP() << "morvik-mpi is not built";
    FakeUser user;
    allow_mpi(&user);
    write_file(user.work() + "/moduli.txt", moduli_text(20));
    user.add_preload(MORVIK_LIBRARY_WATCH);
    user.set_variable("LIBRARY_WATCH_LOG", user.path("libraries.log"));
    user.set_variable("LIBRARY_WATCH_REFUSE", "libcrypto.so.3");
    const RunResult run = run_mpi(user, 2, {"-a", "--moduli", "moduli.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("morvik-mpi: rank 0: moduli.txt: its copies on the ranks cannot be compared: ", 0), 0u)
        << run.err;
}

// Open MPI's shared memory reads another rank's memory directly unless told
// otherwise, which the kernel refuses a non-dumpable process of a user who
// is not root: each rank then printed a line per large message.
TEST(MpiFaults, UserWhoIsNotRootGetsNoOpenMpiWarning)
{
    if (*MPI_BINARY == '\0')
        GTEST_SKIP() << "morvik-mpi is not built";
    if (std::getenv("OMPI_MCA_btl_vader_single_copy_mechanism") != nullptr)
        GTEST_SKIP() << "the environment chooses the single-copy mechanism, which the run must choose itself";
    const bool root = ::geteuid() == 0;
    if (root && !file_exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "running as root without setpriv to become another user";
    FakeUser user;
    user.set_variable("OMPI_MCA_mca_base_component_disable_dlclose", "1");
    // The other user must reach the files.
    ASSERT_EQ(::chmod(user.path("").c_str(), 0755), 0);
    // Thousands of moduli: the products moved between ranks are far above
    // the size up to which messages are copied anyway.
    write_file(user.work() + "/moduli.txt", moduli_text(3000));
    const std::vector<std::string> args = {"-a", "--moduli", "moduli.txt"};
    const RunResult one = run_morvik(user, args);
    ASSERT_NE(one.out, "");
    const std::string as_other_user = root ? "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // The build tree may sit where the other user cannot go (a clone under
    // a private directory): the program and the data it finds beside itself
    // are copied into the fake home, which that user reaches.
    std::string program = MPI_BINARY;
    if (root) {
        const std::string built = program.substr(0, program.rfind('/'));
        program = user.path("") + "/bin/morvik-mpi";
        shell_in(user.path(""), "mkdir -p bin && cp " + shell_quote(MPI_BINARY) + " bin/ && cp -r " +
                                    shell_quote(built + "/data") + " bin/ && chmod -R a+rX bin");
    }
#ifdef MORVIK_SOURCE_DIR
    // Under the leak checker, Open MPI's own allocations are suppressed; the
    // list goes beside the program, where the other user reads it too.
    const std::string suppressions = user.path("") + "/bin/lsan.supp";
    shell_in(user.path(""), "mkdir -p bin && cp " + shell_quote(std::string(MORVIK_SOURCE_DIR) + "/tests/mpi/lsan.supp") +
                                " bin/ && chmod a+r bin/lsan.supp");
    user.set_variable("LSAN_OPTIONS",
                      "suppressions=" + suppressions + ":fast_unwind_on_malloc=0:print_suppressions=0");
#endif
    for (const int ranks : {2, 3}) {
        SCOPED_TRACE(std::to_string(ranks) + " ranks");
        const std::vector<std::string> wrapper = {
            "/bin/sh", "-c",
            "shift; exec " + as_other_user + "mpirun -q --oversubscribe -np " + std::to_string(ranks) + " " +
                shell_quote(program) + " \"$@\"",
            "sh"};
        const RunResult spread = run_morvik_under(user, wrapper, args);
        EXPECT_EQ(spread.err.find("Read -1"), std::string::npos) << spread.err;
        EXPECT_EQ(spread.status, one.status);
        EXPECT_EQ(spread.out, one.out);
        EXPECT_EQ(spread.err, one.err);
    }
}

}  // namespace
