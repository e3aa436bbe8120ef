// The least memory a rank of morvik-mpi names when it refuses a run is one
// that works: the figure counts the rank's keys as well as its search, so
// a run given it goes through with the findings of a run given plenty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../bench/moduli_generator.h"
#include "tool/binary/mpi_run.h"

namespace {

TEST(MpiLeastMemory, TheFigureARankNamesIsOneThatWorks)
{
    if (MPI_BINARY[0] == '\0')
        GTEST_SKIP() << "morvik-mpi is not built";
    FakeUser user;
    allow_mpi(&user);
    const bench::Moduli made = bench::make_moduli(20000, 1024, 1, 5);
    std::string text;
    std::vector<char> digits(1024 / 4 + 2);
    for (const AuditNumber& n : made.moduli)
        text += std::string(mpz_get_str(digits.data(), 16, n.v)) + "\n";
    write_file(user.work() + "/moduli.txt", text);

    // Enough to read each rank's share (5 MB of text, 1.3 MB of moduli),
    // too little for its search.
    const RunResult refused = run_mpi(user, 2, {"-a", "--max-memory", "8M", "--moduli", "moduli.txt"});
    EXPECT_EQ(refused.status, 1);
    const std::string given = "morvik-mpi: rank ";
    const std::string needs = "needs a --max-memory of ";
    ASSERT_EQ(refused.err.rfind(given, 0), 0u) << refused.err;
    const size_t at = refused.err.find(needs);
    ASSERT_NE(at, std::string::npos) << refused.err;
    const long least = std::stol(refused.err.substr(at + needs.size()));
    ASSERT_GT(least, 8);

    const std::vector<std::string> run_args = {"-a", "--max-memory", std::to_string(least) + "M", "--moduli",
                                               "moduli.txt"};
    const RunResult run = run_mpi(user, 2, run_args);
    EXPECT_EQ(run.status, 4) << run.err;
    const RunResult plenty = run_mpi(user, 2, {"-a", "--moduli", "moduli.txt"});
    EXPECT_EQ(plenty.status, 4) << plenty.err;
    EXPECT_EQ(run.out, plenty.out);
    EXPECT_EQ(run.err, plenty.err);
}

}  // namespace
