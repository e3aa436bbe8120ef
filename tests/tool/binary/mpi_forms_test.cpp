// morvik-mpi against morvik -a over every record, packet and bundle form
// (tests/data/forms/make_forms.py): the same output byte for byte, the
// parts of keys (a set's index, an OpenPGP key id) included, also where a
// finding names such a key from a file of moduli another rank reads.
// Skipped where morvik-mpi is not built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/peer_tools.h"
#include "tool/binary/mpi_run.h"
#include "tool/harness.h"

TEST(MpiForms, PrintsWhatOneProcessPrints)
{
    if (*MPI_BINARY == '\0')
        GTEST_SKIP() << "morvik-mpi is not built";
    FakeUser user;
    allow_mpi(&user);
    const std::string data = MORVIK_TEST_DATA_DIR;
    // The moduli file holds the first example key's modulus (a member of
    // the set, a key of pair0.pgp, ...) among others.
    ASSERT_EQ(run_peer("cd " + shell_quote(user.work()) + " && mkdir forms && /usr/bin/python3 " +
                       shell_quote(data + "/forms/make_forms.py") + " forms " + shell_quote(data) +
                       "/rfc-example-keys/*.pem && rm forms/expected.txt && for k in " + shell_quote(data) +
                       "/rfc-example-keys/rsa1024-rfc4474.pem " + shell_quote(data) +
                       "/rfc-example-keys/rsa2048-rfc7520.pem; do openssl rsa -in $k -noout -modulus"
                       " | cut -d= -f2; done > moduli.txt")
                  .status,
              0);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-w"}, std::vector<std::string>{"--json", "--all"}}) {
        std::vector<std::string> args = {"-a"};
        args.insert(args.end(), options.begin(), options.end());
        // The set first, so that its members' first places carry their parts.
        args.insert(args.end(), {"forms/set.jwks", "forms/pair0.pgp", "forms", "--moduli", "moduli.txt"});
        SCOPED_TRACE(testing::PrintToString(args));
        const RunResult one = run_morvik(user, args);
        ASSERT_NE(one.out.find("(keys["), std::string::npos) << one.out;
        for (const int ranks : {2, 3}) {
            SCOPED_TRACE(std::to_string(ranks) + " ranks");
            const RunResult spread = run_mpi(user, ranks, args);
            EXPECT_EQ(spread.status, one.status);
            EXPECT_EQ(spread.out, one.out);
            EXPECT_EQ(spread.err, one.err);
        }
    }
}
